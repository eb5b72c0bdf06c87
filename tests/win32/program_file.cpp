/*
 * Maps a build path to its Wine name and copies resource bytes out, so they outlive the loaded
 * module.
 */
#include "tests/win32/program_file.h"

namespace vxtest {

std::wstring ProgramPath(const char* built) {
  std::wstring path = L"Z:";
  // "/b/x.exe" becomes "Z:\b\x.exe". Each char is widened on its own, without decoding, so the
  // path has to be ASCII.
  for (const char* c = built; *c != '\0'; ++c) path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  return path;
}

HMODULE LoadProgramAsData(const char* built) {
  return ::LoadLibraryExW(ProgramPath(built).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

std::vector<std::uint8_t> ProgramResource(HMODULE module, int id, LPCWSTR type) {
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  const auto* data = static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module, found)));
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + ::SizeofResource(module, found));
}

}  // namespace vxtest
