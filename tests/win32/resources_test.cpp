// The resources of Velastro.exe as the program's dialogs, menus and the
// system's file properties read them: the two dialog templates control by
// control, the about entry's string, the icon, the manifest and the version
// record; and velastro-cli.exe's manifest and version record. Read from the
// built programs themselves, loaded as data files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "platform/win32/win32_api.h"
#include "tests/win32/program_file.h"

namespace {

// The module is loaded once for the suite and shared by its tests, which only read from it. It is
// static because the suite hooks run without a fixture object.
class ProgramResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = vxtest::LoadProgramAsData(); }
  static void TearDownTestSuite() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  // A fatal failure here skips the test body. With a null module, FindResourceW would search the
  // test's own executable instead.
  void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << VELASTRO_EXE; }

  static std::vector<std::uint8_t> Resource(int id, LPCWSTR type) { return vxtest::ProgramResource(module_, id, type); }

  static HMODULE module_;
};
HMODULE ProgramResources::module_ = nullptr;

// --- a reader of extended dialog templates ---------------------------------

struct Item {
  DWORD exStyle = 0, style = 0, id = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  // Normalised by ClassName, so expected values have to be written in capitals.
  std::wstring cls;  // the class name in capitals (a predefined class's ordinal named)
  std::wstring text;  // the text, or "#<ordinal>"
};

// Class names compare without case; the predefined classes may be given by ordinal.
std::wstring ClassName(std::wstring cls) {
  // Ordinals arrive here as decimal text: the word 0x0080 in the template has become "#128".
  if (cls == L"#128") return L"BUTTON";
  if (cls == L"#129") return L"EDIT";
  if (cls == L"#130") return L"STATIC";
  for (wchar_t& c : cls) c = static_cast<wchar_t>(::towupper(c));
  return cls;
}
struct Template {
  DWORD exStyle = 0, style = 0;
  short cx = 0, cy = 0;
  std::wstring caption, font;
  WORD pointSize = 0, weight = 0;
  BYTE charset = 0;
  std::vector<Item> items;
};

// A forward-only cursor over the template's bytes. A read past the end yields zero but still
// advances the position, so Ok() turns false and stays false; callers can read a whole run of
// fields and check once afterwards. The bytes are held by reference and have to outlive the
// reader.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& data) : data_(data) {}
  template <typename T>
  T Get() {
    T v{};
    // Copied with memcpy because a field may sit at an offset that does not suit its type.
    if (at_ + sizeof v <= data_.size()) std::memcpy(&v, data_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::wstring Text() {
    std::wstring s;
    // wchar_t is 16 bits on Windows, the size of a template character. Text cut off by the end of
    // the data also stops here, since Get then returns 0.
    for (wchar_t c = Get<wchar_t>(); c != 0 && at_ <= data_.size(); c = Get<wchar_t>()) s.push_back(c);
    return s;
  }
  std::wstring TextOrOrdinal() {
    // The first word decides the form: 0xFFFF means that an ordinal follows, so FFFF 0082 gives
    // "#130". Other values start a null-terminated string, and a lone zero word gives empty text.
    // Peeking leaves that first character in place for Text().
    const WORD first = Peek();
    if (first == 0xFFFF) {
      Get<WORD>();
      return L"#" + std::to_wstring(Get<WORD>());
    }
    return Text();
  }
  // Rounds up to a multiple of four, counted from the start of the resource: 5 becomes 8, and 8
  // stays 8.
  void AlignDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  void Skip(std::size_t n) { at_ += n; }
  bool Ok() const { return at_ <= data_.size(); }

 private:
  WORD Peek() const {
    WORD v = 0;
    if (at_ + 2 <= data_.size()) std::memcpy(&v, data_.data() + at_, 2);
    return v;
  }
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
};

// Fields are read strictly in stored order, so the Get calls whose result is dropped still matter:
// removing one shifts all that follows. The EXPECT checks do not stop the parse, and a damaged
// template still returns whatever was read.
Template ReadTemplate(const std::vector<std::uint8_t>& data) {
  Template t;
  Reader r(data);
  EXPECT_EQ(r.Get<WORD>(), 1);       // version of the extended template
  EXPECT_EQ(r.Get<WORD>(), 0xFFFF);  // its signature
  r.Get<DWORD>();                    // help id
  t.exStyle = r.Get<DWORD>();
  t.style = r.Get<DWORD>();
  const WORD count = r.Get<WORD>();
  r.Get<short>();
  r.Get<short>();
  t.cx = r.Get<short>();
  t.cy = r.Get<short>();
  EXPECT_EQ(r.TextOrOrdinal(), L"") << "no menu";
  EXPECT_EQ(r.TextOrOrdinal(), L"") << "the system's dialog class";
  t.caption = r.Text();
  // The font fields exist only when the style announces them. Reading them regardless would
  // consume the start of the first item.
  if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
    t.pointSize = r.Get<WORD>();
    t.weight = r.Get<WORD>();
    r.Get<BYTE>();  // italic
    t.charset = r.Get<BYTE>();
    t.font = r.Text();
  }
  // The Ok() test ends the loop on truncated data, where the count could otherwise add many items
  // made of zeros.
  for (WORD i = 0; i < count && r.Ok(); ++i) {
    // Items start on a DWORD boundary, while the strings and creation data before them can end at
    // any even or odd offset.
    r.AlignDword();
    Item item;
    r.Get<DWORD>();  // help id
    item.exStyle = r.Get<DWORD>();
    item.style = r.Get<DWORD>();
    item.x = r.Get<short>();
    item.y = r.Get<short>();
    item.cx = r.Get<short>();
    item.cy = r.Get<short>();
    item.id = r.Get<DWORD>();
    item.cls = ClassName(r.TextOrOrdinal());
    item.text = r.TextOrOrdinal();
    // The length word does not count itself: Get moves past it, then Skip passes that many bytes,
    // none when it is 0.
    r.Skip(r.Get<WORD>());  // creation data
    t.items.push_back(item);
  }
  EXPECT_TRUE(r.Ok()) << "the template ends early";
  return t;
}

// Styles are given as masks, so bits named in neither mask may take any value. The text pointers
// are not owned and have to stay valid until ExpectItems returns.
struct ItemCase {
  DWORD id;
  const wchar_t* cls;
  const wchar_t* text;
  short x, y, cx, cy;
  DWORD styles;       // must all be set
  DWORD notStyles;    // must all be clear
  DWORD exStyles;     // must all be set
};

// Compares by position, so the order of the cases matters too; template order is also the tab
// order. The fatal size check comes first because the loop indexes both lists with one counter.
void ExpectItems(const Template& t, const std::vector<ItemCase>& cases) {
  ASSERT_EQ(t.items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Item& item = t.items[i];
    const ItemCase& c = cases[i];
    SCOPED_TRACE("item " + std::to_string(i) + ", id " + std::to_string(c.id));
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.cls, c.cls);
    EXPECT_EQ(item.text, c.text);
    EXPECT_EQ(item.x, c.x);
    EXPECT_EQ(item.y, c.y);
    EXPECT_EQ(item.cx, c.cx);
    EXPECT_EQ(item.cy, c.cy);
    EXPECT_EQ(item.style & c.styles, c.styles) << std::hex << item.style;
    EXPECT_EQ(item.style & c.notStyles, 0u) << std::hex << item.style;
    EXPECT_EQ(item.exStyle & c.exStyles, c.exStyles) << std::hex << item.exStyle;
    // Required of all items here, so the cases leave it out.
    EXPECT_NE(item.style & WS_CHILD, 0u);
  }
}

// Builds the same "#<number>" form as Reader::TextOrOrdinal, so that the two can be compared.
std::wstring Ordinal(DWORD n) { return L"#" + std::to_wstring(n); }

TEST_F(ProgramResources, TheMainDialogIsLaidOutControlByControl) {
  const Template t = ReadTemplate(Resource(IDD_MAIN_DIALOG, RT_DIALOG));
  EXPECT_EQ(t.caption, L"Velastro v1.4.1");
  EXPECT_EQ(t.cx, 432);
  EXPECT_EQ(t.cy, 298);
  // A leading @ in a face name selects the font's variant for vertical writing.
  EXPECT_EQ(t.font, L"@\uAD74\uB9BC\uCCB4");  // 굴림체
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_EQ(t.weight, FW_NORMAL);
  EXPECT_EQ(t.charset, HANGUL_CHARSET);
  const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Compared with the whole mask, not with zero: WS_CAPTION alone is two bits, and a window with
  // just a border would pass a nonzero test.
  EXPECT_EQ(t.style & frame, frame);
  EXPECT_EQ(t.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_NE(t.exStyle & WS_EX_APPWINDOW, 0u) << "its own task-bar button";

  const wchar_t *button = L"BUTTON", *edit = L"EDIT", *text = L"STATIC";
  // BS_PUSHBUTTON and SS_LEFT are 0 and cannot be required through a mask. A plain button is
  // therefore recognised by BS_DEFPUSHBUTTON being clear, and left-aligned text by SS_CENTER and
  // SS_RIGHT being clear.
  const std::vector<ItemCase> items = {
      {IDC_DEVICE_LIST, L"SYSLISTVIEW32", L"", 7, 7, 418, 117,
       LVS_REPORT | LVS_SHOWSELALWAYS | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP, 0, 0},
      {IDC_FILEPATH_STATIC, text, L"", 7, 130, 268, 34, SS_WORDELLIPSIS | WS_BORDER | SS_SUNKEN | WS_GROUP,
       SS_CENTER | SS_RIGHT, 0},
      {IDC_BROWSE_BUTTON, button, L"...", 276, 136, 18, 24, WS_TABSTOP, BS_DEFPUSHBUTTON, 0},
      {IDC_START_BUTTON, button, L"Start", 299, 136, 28, 23, WS_TABSTOP, BS_DEFPUSHBUTTON, 0},
      {IDC_LOG_EDIT, edit, L"", 7, 168, 418, 123,
       ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, ES_AUTOHSCROLL | WS_HSCROLL,
       WS_EX_CLIENTEDGE},
      {IDC_LOGCLEAR_BUTTON, button, L"Log Clear", 377, 138, 35, 17, WS_TABSTOP, BS_DEFPUSHBUTTON, 0},
      {IDC_AUTORUN_CHECK, button, L"Auto Run", 332, 142, 45, 10, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0},
  };
  ExpectItems(t, items);
}

TEST_F(ProgramResources, TheAboutBoxShowsTheIconTheVersionAndOk) {
  const Template t = ReadTemplate(Resource(IDD_ABOUTBOX, RT_DIALOG));
  EXPECT_EQ(t.caption, L"Velastro \uC815\uBCF4");  // 정보
  EXPECT_EQ(t.cx, 170);
  EXPECT_EQ(t.cy, 62);
  EXPECT_EQ(t.font, L"MS Shell Dlg");
  EXPECT_EQ(t.pointSize, 9);
  const DWORD frame = WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  EXPECT_EQ(t.style & frame, frame);

  const wchar_t *text = L"STATIC", *button = L"BUTTON";
  // Kept in a named variable because the case below stores only its c_str(); a temporary would be
  // gone before the comparison. An SS_ICON control carries the icon's resource ordinal in its text
  // field.
  const std::wstring icon = Ordinal(IDR_MAINFRAME);
  const std::vector<ItemCase> items = {
      {0xFFFF, text, icon.c_str(), 14, 14, 20, 20, SS_ICON, 0, 0},
      {0xFFFF, text, L"velastro, \uBC84\uC804 1.2", 42, 14, 114, 8, SS_NOPREFIX, 0, 0},  // 버전
      {0xFFFF, text, L"USB \uBCF4\uB4DC \uB3D9\uC2DC \uB2E4\uC6B4\uB85C\uB4DC \uB3C4\uAD6C", 42, 26, 114, 8, 0, 0, 0},
      {IDOK, button, L"\uD655\uC778", 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP, 0, 0},  // 확인
  };
  // IDC_STATIC is -1: the system reads it as 0xFFFF in a 16-bit id, as a DWORD here.
  Template copy = t;
  // Folds both spellings into one: 0xFFFFFFFF becomes 0xFFFF, and an id already stored as 0xFFFF
  // is left alone.
  for (Item& item : copy.items) {
    if (item.id == 0xFFFFFFFFu) item.id = 0xFFFF;
  }
  ExpectItems(copy, items);
}

TEST_F(ProgramResources, TheAboutEntryStringAndTheIcon) {
  wchar_t text[64] = {};
  // LoadStringW returns the number of characters copied, and 0 when the string does not exist.
  ASSERT_GT(::LoadStringW(module_, IDS_ABOUTBOX, text, 64), 0);
  EXPECT_STREQ(text, L"Velastro \uC815\uBCF4(&A)...");
  // The group resource is only the directory of the icon's sizes; the images themselves are not
  // examined.
  EXPECT_FALSE(Resource(IDR_MAINFRAME, RT_GROUP_ICON).empty());
}

// Velastro.exe and velastro-cli.exe carry the same manifest and a version
// record each, both with the version from VERSION.
struct ProgramCase {
  const char* built;
  const wchar_t* description;
  const wchar_t* internalName;
  const wchar_t* originalName;
};
const ProgramCase kPrograms[] = {
    {VELASTRO_EXE, L"Velastro", L"USB Velastro", L"Velastro.exe"},
    {VELASTRO_CLI_EXE, L"Velastro command line", L"velastro-cli", L"velastro-cli.exe"},
};

std::string Manifest(const char* built) {
  const HMODULE module = vxtest::LoadProgramAsData(built);
  if (module == nullptr) return "";
  // Id 1 is where the system looks for an executable's own manifest. The bytes are a copy, so the
  // module can be freed before the string is built.
  const std::vector<std::uint8_t> data = vxtest::ProgramResource(module, 1, RT_MANIFEST);
  ::FreeLibrary(module);
  return std::string(data.begin(), data.end());
}

TEST(ProgramManifests, AskForCommonControls6AsInvokerDpiAndLongPathAwareness) {
  for (const ProgramCase& program : kPrograms) {
    const std::string manifest = Manifest(program.built);
    std::string flat;
    // Drops line breaks and squeezes runs of spaces to one, so that attributes split over indented
    // lines still match: a quote, a line break, four spaces and "version" become a quote, one
    // space and "version".
    for (char c : manifest) {
      if (c == '\n' || c == '\r') continue;
      if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
      flat.push_back(c);
    }
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "level=\"asInvoker\"", ">true</dpiAware>",
                             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"})
      EXPECT_NE(flat.find(part), std::string::npos) << program.built << ": " << part;
    // Scripts are read in the system's ANSI code page; a UTF-8 one would change that.
    EXPECT_EQ(flat.find("activeCodePage"), std::string::npos) << program.built;
  }
}

TEST(ProgramVersionRecords, NameTheProgramAndCarryTheManifestsVersion) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.built);
    const std::wstring path = vxtest::ProgramPath(program.built);
    DWORD unused = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &unused);
    // A size of 0 means there is no version record. The fatal checks in this loop end the whole
    // test, so a failure on the first program leaves the second unchecked.
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // VerQueryValueW returns pointers into info rather than copies, so info has to live as long as
    // they are used.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // Each DWORD packs two parts, high word first: 0x00010004 is 1.4 and 0x00010000 is 1.0,
    // together 1.4.1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010004u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010004u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

    struct { WORD language, codePage; }* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
    wchar_t block[64];
    // The string table is named by language and code page in four hex digits each: 0x0409 with
    // 0x04B0 gives "040904b0". Only the first translation listed is used.
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    const std::pair<const wchar_t*, const wchar_t*> values[] = {
        {L"FileDescription", program.description},   {L"InternalName", program.internalName},
        {L"OriginalFilename", program.originalName}, {L"FileVersion", L"1.4.1.0"},
        {L"ProductVersion", L"1.4.1.0"},             {L"ProductName", L"Velastro"},
        {L"CompanyName", L"Velastro"},
    };
    for (const auto& [name, expected] : values) {
      wchar_t* value = nullptr;
      ASSERT_TRUE(::VerQueryValueW(info.data(), (std::wstring(block) + name).c_str(), reinterpret_cast<void**>(&value), &len))
          << name;
      EXPECT_STREQ(value, expected) << name;
    }

    // The manifest's assembly version is the same four numbers.
    wchar_t* fileVersion = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), (std::wstring(block) + L"FileVersion").c_str(),
                                 reinterpret_cast<void**>(&fileVersion), &len));
    const std::string manifest = Manifest(program.built);
    std::string version;
    // Narrowing one character at a time is enough for the digits and dots of a version.
    for (const wchar_t* c = fileVersion; *c != 0; ++c) version.push_back(static_cast<char>(*c));
    // Searched in the raw manifest, not a flattened one, so name and version have to stand on one
    // line with a single space between them.
    EXPECT_NE(manifest.find("name=\"Velastro\" version=\"" + version + "\""), std::string::npos) << manifest;
  }
}

}  // namespace
