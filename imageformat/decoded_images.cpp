/*
 * Gives callers an open image file to read at offsets, whether or not the image on disk is
 * compressed. OpenImageSource hands an uncompressed file straight to the caller. For a compressed
 * one it takes a shared entry from the registry: the first caller to lock that entry runs
 * MakeCopy, and later ones wait and take the stored result. The registry holds the decoded files
 * open until ReleaseDecodedImages or process exit, so callers must not close them and must have
 * finished reading by then.
 */
#include "imageformat/decoded_images.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/sys.h"

namespace imageformat {
namespace {

namespace fs = std::filesystem;

struct Copy {
  std::mutex decoding;  // held by the board that decodes
  // True with a null file means the decoding failed, and error holds the reason.
  bool done = false;
  std::FILE* file = nullptr;
  std::u16string path;   // still named (the system keeps open files named): removed at release
  std::uint64_t size = 0;
  Codec codec = Codec::kNone;
  std::string error;
};

class Registry {
 public:
  ~Registry() { Release(); }

  // The map's lock covers only the lookup. Decoding runs under the entry's own lock, so one long
  // decoding does not hold up boards that need other images.
  std::shared_ptr<Copy> Entry(const std::u16string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::shared_ptr<Copy>& c = copies_[key];
    if (!c) c = std::make_shared<Copy>();
    return c;
  }

  // Swapping the map out first leaves mu_ free while the loop waits for a decoding still running;
  // an image opened afterwards gets a fresh entry.
  void Release() {
    std::map<std::u16string, std::shared_ptr<Copy>> copies;
    {
      std::lock_guard<std::mutex> lock(mu_);
      copies.swap(copies_);
    }
    for (auto& [key, c] : copies) {
      std::lock_guard<std::mutex> lock(c->decoding);
      if (c->file != nullptr) std::fclose(c->file);
      c->file = nullptr;
      if (!c->path.empty()) {
        std::error_code ec;
        fs::remove(fs::path(c->path), ec);
      }
    }
  }

 private:
  std::mutex mu_;
  std::map<std::u16string, std::shared_ptr<Copy>> copies_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string Narrow(const std::u16string& text) { return sys::WideToAnsi(text); }

// Rounds up: 1 byte reads as 1 MiB and 1048577 bytes as 2 MiB.
std::string Mb(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

bool WriteTo(void* context, const std::uint8_t* data, std::size_t size) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

// Decodes `source` into a new temporary file of the decode folder.
void MakeCopy(Copy& c, std::FILE* source, const std::u16string& name) {
  const fs::path folder = fs::path(DecodeFolder());
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (ec) {
    c.error = "the folder for decoded images, " + folder.string() + ", cannot be used: " + ec.message();
    return;
  }
  // Without a recorded size nothing can be checked beforehand; decoding then starts, and a full
  // disk shows up as a failed write.
  if (const auto need = RecordedSize(source, c.codec); need && *need > space.available) {
    c.error = "decoding needs " + Mb(*need) + " in " + folder.string() + ", " + Mb(space.available) +
              " free (VELASTRO_TMPDIR chooses another folder)";
    return;
  }
  std::random_device seed;
  for (int attempt = 0; attempt < 16 && c.file == nullptr; ++attempt) {
    const fs::path path = folder / ("velastro-" + std::to_string(seed()) + ".img");
    // Opening with "w+b" would empty an existing file, so a taken name uses up one of the 16
    // attempts instead.
    if (fs::exists(path, ec)) continue;
    c.file = sys::OpenFile(path.u16string().c_str(), "w+b");
    if (c.file != nullptr) c.path = path.u16string();
  }
  if (c.file == nullptr) {
    c.error = "no temporary file can be made in " + folder.string();
    return;
  }
  // Nameless from now on where the system allows it.
  if (fs::remove(fs::path(c.path), ec)) c.path.clear();
  std::uint64_t decoded = 0;
  std::string why;
  const bool ok = Decode(source, c.codec, WriteTo, c.file, &decoded, &why);
  // Buffered bytes may reach the disk only in fflush, so its result counts towards success and the
  // size is stored only after it.
  if (ok && std::fflush(c.file) == 0) {
    c.size = decoded;
    return;
  }
  // The decoders return false without a reason when the sink refuses bytes, and a failed flush
  // gives none either.
  if (why.empty()) why = "the decoded copy cannot be written in " + folder.string() + " (disk full?)";
  c.error = Narrow(name) + ": " + why;
  std::fclose(c.file);
  c.file = nullptr;
  if (!c.path.empty()) fs::remove(fs::path(c.path), ec);
  c.path.clear();
}

}  // namespace

std::u16string DecodeFolder() {
  if (const char* dir = std::getenv("VELASTRO_TMPDIR"); dir != nullptr && *dir != '\0')
    return sys::AnsiToWide(dir);
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  return ec ? sys::AnsiToWide(".") : tmp.u16string();
}

ImageSource OpenImageSource(const std::u16string& path) {
  ImageSource src;
  std::FILE* file = sys::OpenFile(path.c_str(), "rb");
  const std::int64_t size = file != nullptr ? sys::FileSize(file) : -1;
  if (size < 0) {
    if (file != nullptr) std::fclose(file);
    src.error = Narrow(path) + ": cannot be opened";
    return src;
  }
  src.codec = DetectCodec(file);
  if (src.codec == Codec::kNone) {
    src.file = file;
    src.owned = true;
    src.size = static_cast<std::uint64_t>(size);
    return src;
  }
  if (!CanDecode(src.codec)) {
    std::fclose(file);
    src.error = Narrow(path) + ": " + CodecName(src.codec) + " images cannot be read; decompress it first";
    return src;
  }
  // One copy per file as it is now: a file replaced during the run gets its own.
  std::error_code ec;
  const auto stamp = fs::last_write_time(fs::path(path), ec).time_since_epoch().count();
  const std::u16string key = path + u"|" + sys::AnsiToWide(std::to_string(size) + "|" + std::to_string(stamp));
  std::shared_ptr<Copy> c = TheRegistry().Entry(key);
  {
    std::lock_guard<std::mutex> lock(c->decoding);
    if (!c->done) {
      c->codec = src.codec;
      MakeCopy(*c, file, path);
      c->done = true;
    }
    // owned stays false here, because the stream belongs to the registry and is shared by every
    // board using this entry.
    src.file = c->file;
    src.size = c->size;
    src.error = c->error;
  }
  std::fclose(file);
  return src;
}

void ReleaseDecodedImages() { TheRegistry().Release(); }

}  // namespace imageformat
