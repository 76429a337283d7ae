// The resources of the built programs, read back through the platform's own resource
// calls: the dialog templates, the icon group and the manifest, all in US English.
#include <gtest/gtest.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "support.h"
#include "ui/resource_ids.h"

namespace {

const WORD US_ENGLISH = 1033;
// Templates name the built-in window classes by ordinal, not text, so a button arrives as the
// words 0xFFFF, 0x0080.
const WORD BUTTON_CLASS = 0x80;
const WORD STATIC_CLASS = 0x82;

// A class, menu or text field of a template: an ordinal, or a text.
struct Field {
  WORD ordinal = 0;  // 0 for a text (or for "none" when the text is empty too)
  std::string text;
};

struct Control {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  WORD id;
  Field windowClass;
  Field text;
  // Length of the creation data that follows the control. The reader steps over that data without
  // keeping it.
  WORD extraBytes;
};

struct Template {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  Field menu;
  Field windowClass;
  std::string caption;
  // Point size and font stay 0 and empty unless the style has DS_SETFONT, because only then are
  // they stored in the template.
  WORD pointSize = 0;
  std::string font;
  std::vector<Control> controls;
};

// Reads a classic (not extended) dialog template; false when it runs past its end.
class TemplateReader {
 public:
  // The reader keeps only the pointer, so the caller's bytes must outlive it. One reader serves
  // one template, as its position never goes back to the start.
  TemplateReader(const BYTE* bytes, size_t size) : bytes_(bytes), size_(size) {}

  bool read(Template* dialog) {
    WORD count = 0;
    // The fields have no fixed offsets: each one starts where the last one ended. The calls must
    // therefore stay in the order of storage, and the || chain stops at the first read that would
    // pass the end.
    if (!dword(&dialog->style) || !dword(&dialog->exStyle) || !word(&count) ||
        !shorts(&dialog->x, &dialog->y, &dialog->cx, &dialog->cy) || !field(&dialog->menu) ||
        !field(&dialog->windowClass) || !text(&dialog->caption))
      return false;
    // Both templates tested below have a style ending in 0xC0, which includes this bit (0x40).
    // Skipping these two fields when the bit is set would make the first control start inside the
    // font name.
    if (dialog->style & DS_SETFONT) {
      if (!word(&dialog->pointSize) || !text(&dialog->font)) return false;
    }
    for (WORD i = 0; i < count; ++i) {
      // Every control starts on a 4-byte boundary counted from the start of the template. A
      // position of 61 moves up to 64, while 64 stays as it is.
      at_ = (at_ + 3) & ~size_t(3);
      Control control = {};
      if (!dword(&control.style) || !dword(&control.exStyle) ||
          !shorts(&control.x, &control.y, &control.cx, &control.cy) || !word(&control.id) ||
          !field(&control.windowClass) || !field(&control.text) || !word(&control.extraBytes))
        return false;
      // This step is not checked here. If it passes the end, the next control's first read fails,
      // and after the last control the final comparison with size_ catches it.
      at_ += control.extraBytes;
      dialog->controls.push_back(control);
    }
    return at_ <= size_;
  }

 private:
  // All other reads go through here, apart from the peek in field(). The value is low byte first,
  // and the position moves only when both bytes lie inside the template.
  bool word(WORD* value) {
    if (at_ + 2 > size_) return false;
    *value = static_cast<WORD>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // The low word comes first: the bytes C0 00 C8 80 give low 0x00C0 and high 0x80C8, so
  // 0x80C800C0.
  bool dword(DWORD* value) {
    WORD low = 0, high = 0;
    if (!word(&low) || !word(&high)) return false;
    *value = low | static_cast<DWORD>(high) << 16;
    return true;
  }
  bool shorts(short* a, short* b, short* c, short* d) {
    WORD w[4];
    for (WORD& each : w)
      if (!word(&each)) return false;
    *a = static_cast<short>(w[0]);
    *b = static_cast<short>(w[1]);
    *c = static_cast<short>(w[2]);
    *d = static_cast<short>(w[3]);
    return true;
  }
  // UTF-16 text up to its terminator; these templates hold ASCII only.
  bool text(std::string* value) {
    for (;;) {
      WORD unit = 0;
      if (!word(&unit)) return false;
      if (!unit) return true;
      // A unit outside ASCII becomes '?', so it shows up as a mismatch in the comparison instead
      // of being cut down to some other character.
      value->push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
  }
  bool field(Field* value) {
    if (at_ + 2 > size_) return false;
    // This only peeks. 0xFFFF announces an ordinal in the next word; anything else is already the
    // first unit of a text, so text() must read it again. A single zero word thus gives an empty
    // text and ordinal 0, meaning "none".
    if (bytes_[at_] == 0xFF && bytes_[at_ + 1] == 0xFF) {
      at_ += 2;
      return word(&value->ordinal);
    }
    return text(&value->text);
  }

  const BYTE* bytes_;
  size_t size_;
  // Offset from the start of the template, which is also what the 4-byte alignment of the controls
  // is measured from.
  size_t at_ = 0;
};

// Opens a program as data only, so none of its code runs and a program built for another
// architecture can be read too. The module stays loaded for the life of the object; call loaded()
// before anything else.
class ProgramResources {
 public:
  explicit ProgramResources(const std::string& path)
      : module_(LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~ProgramResources() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != NULL; }

  // The bytes of a resource in US English; empty when there is none.
  std::vector<BYTE> bytes(LPCSTR type, LPCSTR name) const {
    HRSRC found = FindResourceExA(module_, type, name, US_ENGLISH);
    if (!found) return {};
    // The loaded data belongs to the module and is not freed separately. Copying it into a vector
    // lets the result outlive this object.
    HGLOBAL loaded = LoadResource(module_, found);
    const BYTE* data = static_cast<const BYTE*>(LockResource(loaded));
    if (!data) return {};
    return std::vector<BYTE>(data, data + SizeofResource(module_, found));
  }

  // Every language in which the module holds any resource.
  std::vector<WORD> languages() const {
    // Three nested enumerations fill this vector: visitType walks the names of a type, visitName
    // the languages of a name, and visitLanguage adds one entry. The vector's address travels
    // through them as the LONG_PTR argument. Languages are not merged, so the same one appears
    // once per resource.
    std::vector<WORD> found;
    EnumResourceTypesA(module_, visitType, reinterpret_cast<LONG_PTR>(&found));
    return found;
  }

  // The machine field of the program's file header.
  WORD machine() const {
    // For a module loaded as a data file the platform marks the low bits of the handle. Clearing
    // them gives the address where the file's headers begin.
    const BYTE* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(module_) & ~3);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    // The file header sits before the optional header, whose layout differs between 32-bit and
    // 64-bit programs, so this field is at the same offset in both.
    return nt->FileHeader.Machine;
  }

 private:
  static BOOL CALLBACK visitLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    // TRUE carries the enumeration on; FALSE would end it after the first entry.
    return TRUE;
  }
  static BOOL CALLBACK visitName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR found) {
    EnumResourceLanguagesA(module, type, name, visitLanguage, found);
    return TRUE;
  }
  static BOOL CALLBACK visitType(HMODULE module, LPSTR type, LONG_PTR found) {
    EnumResourceNamesA(module, type, visitName, found);
    return TRUE;
  }

  HMODULE module_;
};

struct ExpectedControl {
  WORD id;
  WORD classOrdinal;  // 0: the class is the text below
  const char* className;
  DWORD style;
  short x, y, cx, cy;
  const char* text;
};

// Checks what the dialogs share (size, font, no menu, class or caption) and then the controls. The
// ASSERT lines return from this function only, so the calling test carries on after it.
void expectTemplate(const std::vector<BYTE>& bytes, DWORD style,
                    const std::vector<ExpectedControl>& expected) {
  ASSERT_FALSE(bytes.empty()) << "no such template in US English";
  Template dialog = {};
  ASSERT_TRUE(TemplateReader(bytes.data(), bytes.size()).read(&dialog)) << "template cut short";
  EXPECT_EQ(style, dialog.style);
  EXPECT_EQ(0u, dialog.exStyle);
  EXPECT_EQ(0, dialog.x);
  EXPECT_EQ(0, dialog.y);
  EXPECT_EQ(257, dialog.cx);
  EXPECT_EQ(73, dialog.cy);
  EXPECT_EQ(0, dialog.menu.ordinal);
  EXPECT_EQ("", dialog.menu.text) << "no menu";
  EXPECT_EQ(0, dialog.windowClass.ordinal);
  EXPECT_EQ("", dialog.windowClass.text) << "the standard dialog class";
  EXPECT_EQ("", dialog.caption);
  EXPECT_EQ(8, dialog.pointSize);
  EXPECT_EQ("Arial", dialog.font);
  ASSERT_EQ(expected.size(), dialog.controls.size());
  // Controls are compared by position, so their order in the template counts as well as their
  // content. The size check above keeps both indexes in range.
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedControl& want = expected[i];
    const Control& got = dialog.controls[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + ", id " + std::to_string(want.id));
    EXPECT_EQ(want.id, got.id);
    EXPECT_EQ(want.classOrdinal, got.windowClass.ordinal);
    // The resource compiler stores class names in upper case; the platform compares
    // them without regard to case.
    EXPECT_EQ(upper(want.className), upper(got.windowClass.text));
    EXPECT_EQ(want.style, got.style);
    EXPECT_EQ(0u, got.exStyle);
    EXPECT_EQ(want.x, got.x);
    EXPECT_EQ(want.y, got.y);
    EXPECT_EQ(want.cx, got.cx);
    EXPECT_EQ(want.cy, got.cy);
    EXPECT_EQ(0, got.text.ordinal);
    EXPECT_EQ(want.text, got.text.text);
    EXPECT_EQ(0, got.extraBytes);
  }
}

// The parameter is the path of one program. The fixture holds no state, and each test opens the
// program for itself.
class Resources : public ::testing::TestWithParam<std::string> {};

TEST_P(Resources, QuestionTemplate) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  expectTemplate(program.bytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_QUESTION)), 0x80C800C0,
                 {
                     {IDYES, BUTTON_CLASS, "", 0x50010001, 20, 52, 50, 14, ""},
                     {IDC_YES_TO_ALL, BUTTON_CLASS, "", 0x50010000, 75, 52, 50, 14, ""},
                     {IDC_TEXT, STATIC_CLASS, "", 0x50020000, 7, 7, 243, 36, ""},
                     {IDNO, BUTTON_CLASS, "", 0x50010000, 130, 52, 50, 14, ""},
                     {IDC_NO_TO_ALL, BUTTON_CLASS, "", 0x50010000, 186, 52, 50, 14, ""},
                 });
}

TEST_P(Resources, ProgressTemplate) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  expectTemplate(
      program.bytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_PROGRESS)), 0x90C800C0,
      {
          {IDC_TEXT, STATIC_CLASS, "", 0x50020080, 7, 24, 243, 8, ""},
          {IDC_PROGRESS_BAR, 0, "msctls_progress32", 0x50000000, 7, 38, 243, 12, "Progress1"},
      });
}

TEST_P(Resources, IconGroupHoldsFiveImagesOfTheGivenSizesAndDepths) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  std::vector<BYTE> group = program.bytes(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_PROGRAM));
  ASSERT_GE(group.size(), 6u);
  WORD count = static_cast<WORD>(group[4] | group[5] << 8);
  ASSERT_EQ(5, count);
  // A 6-byte header, with the count at offset 4, is followed by 14 bytes per image: five images
  // make 76 bytes.
  ASSERT_EQ(6u + 14u * count, group.size());
  // Each row is the side in pixels, the colour count and the bits per pixel. The count is a single
  // byte, so 256 colours are stored as 0.
  const int expected[5][3] = {{16, 16, 4}, {16, 0, 8}, {32, 16, 4}, {32, 0, 8}, {48, 0, 8}};
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const BYTE* entry = group.data() + 6 + 14 * i;
    EXPECT_EQ(expected[i][0], entry[0]) << "width";
    EXPECT_EQ(expected[i][0], entry[1]) << "height";
    EXPECT_EQ(expected[i][1], entry[2]) << "colours";
    EXPECT_EQ(expected[i][2], entry[6] | entry[7] << 8) << "bits per pixel";
    // The entry ends with the id of the RT_ICON resource that holds the image itself.
    WORD iconId = static_cast<WORD>(entry[12] | entry[13] << 8);
    std::vector<BYTE> image = program.bytes(RT_ICON, MAKEINTRESOURCEA(iconId));
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    memcpy(&header, image.data(), sizeof header);
    EXPECT_EQ(expected[i][0], header.biWidth);
    // The header's height covers the colour rows and the mask rows together, so a 48-pixel image
    // says 96.
    EXPECT_EQ(2 * expected[i][0], header.biHeight) << "colour and mask rows";
    EXPECT_EQ(expected[i][2], header.biBitCount);
  }
}

// The 256-colour images keep only the palette entries they use (biClrUsed): each image
// must hold exactly its header, palette, colour and mask rows, and the platform must
// draw every opaque pixel in the colour that its palette entry names.
TEST_P(Resources, IconImagesDrawInTheColoursOfTheirPalettes) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  std::vector<BYTE> group = program.bytes(RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_PROGRAM));
  ASSERT_GE(group.size(), 6u);
  const WORD count = static_cast<WORD>(group[4] | group[5] << 8);
  ASSERT_EQ(6u + 14u * count, group.size());
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    const BYTE* entry = group.data() + 6 + 14 * i;
    const WORD iconId = static_cast<WORD>(entry[12] | entry[13] << 8);
    std::vector<BYTE> image = program.bytes(RT_ICON, MAKEINTRESOURCEA(iconId));
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    memcpy(&header, image.data(), sizeof header);
    const int size = header.biWidth, bits = header.biBitCount;
    // A biClrUsed of 0 means a full palette: 16 entries at 4 bits, 256 at 8 bits.
    const DWORD colours = header.biClrUsed ? header.biClrUsed : 1u << bits;
    ASSERT_LE(colours, 1u << bits);
    // Rows are padded to 4 bytes. At 48 pixels and 8 bits a colour row takes 48 bytes and a mask
    // row (48 + 31) / 32 * 4 = 8, though 6 would hold its bits.
    const size_t colourStride = (size * bits + 31) / 32 * 4, maskStride = (size + 31) / 32 * 4;
    const size_t palette = sizeof header, pixels = palette + 4 * colours;
    const size_t mask = pixels + colourStride * size;
    ASSERT_EQ(mask + maskStride * size, image.size()) << "header, palette, colours and mask";

    // The size asked for is the image's own, so nothing is scaled and pixels can be compared one
    // to one.
    HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                          0x00030000, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(nullptr, icon);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* drawn = nullptr;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &drawn, NULL, 0);
    ASSERT_NE(nullptr, bitmap);
    HGDIOBJ before = SelectObject(dc, bitmap);
    // Fill with magenta first, so that an opaque pixel the platform leaves undrawn differs from
    // its palette colour, unless that is magenta too.
    for (int p = 0; p < size * size; ++p) static_cast<DWORD*>(drawn)[p] = 0x00FF00FF;
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, size, size, 0, NULL, DI_NORMAL));
    // GDI may batch its calls; the drawing must be finished before the pixels are read straight
    // from memory.
    GdiFlush();
    int wrong = 0, opaque = 0;
    for (int row = 0; row < size && wrong < 5; ++row) {
      // The icon's rows are stored bottom up while the drawn bitmap is top down: in a 16-pixel
      // image, row 0 is stored row 15.
      const int stored = size - 1 - row;
      for (int column = 0; column < size; ++column) {
        // A set mask bit means transparent, with the leftmost pixel in the highest bit. Column 10
        // is tested in byte 1 with 0x80 >> 2 = 0x20.
        if (image[mask + stored * maskStride + column / 8] & (0x80 >> (column % 8))) continue;
        ++opaque;
        const BYTE packed = image[pixels + stored * colourStride + column * bits / 8];
        // At 4 bits a byte holds two pixels, the left one in the high half: columns 4 and 5 both
        // come from byte 2, as packed >> 4 and packed & 15.
        const int index = bits == 8 ? packed : (column % 2 ? packed & 15 : packed >> 4);
        // With a shortened palette, an index past its end would take pixel bytes for a colour.
        ASSERT_LT(static_cast<DWORD>(index), colours) << "row " << row << " column " << column;
        const BYTE* rgb = &image[palette + 4 * index];  // blue, green, red, unused
        const DWORD wanted = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
        const DWORD got = static_cast<DWORD*>(drawn)[row * size + column] & 0x00FFFFFF;
        if (got != wanted && ++wrong <= 5)
          ADD_FAILURE() << "row " << row << " column " << column << std::hex << ": drawn " << got
                        << ", palette " << wanted;
      }
    }
    EXPECT_GT(opaque, size * size / 4) << "the picture covers a good part of the image";
    // The bitmap must be out of the device context before it is deleted, so the earlier object
    // goes back in first.
    SelectObject(dc, before);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyIcon(icon);
  }
}

TEST_P(Resources, ManifestAsksForAdministratorAndCommonControlsSix) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  std::vector<BYTE> bytes = program.bytes(RT_MANIFEST, MAKEINTRESOURCEA(1));
  ASSERT_FALSE(bytes.empty());
  std::string manifest(bytes.begin(), bytes.end());
  std::string architecture = program.machine() == IMAGE_FILE_MACHINE_I386 ? "\"X86\"" : "\"amd64\"";
  // The parts are matched as exact text, so attribute order, quotes and spacing in the manifest
  // matter too.
  const std::string wanted[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"",
      "xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"",
      "<assemblyIdentity version=\"1.0.0.0\" processorArchitecture=" + architecture +
          " name=\"UninstallProgram\" type=\"win32\"/>",
      "<description>Uninstall Program</description>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=" +
          architecture + " publicKeyToken=\"6595b64144ccf1df\" language=\"*\"",
      "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v2\">",
      "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>",
  };
  for (const std::string& part : wanted) {
    EXPECT_NE(std::string::npos, manifest.find(part)) << part;
  }
}

// Beyond what the program must ask for: system DPI awareness, so that the platform lets the
// dialogs lay themselves out at the screen's DPI instead of stretching a 96-DPI picture of
// them, and the versions it runs on, so that the platform gives it their own behaviour and
// version numbers. Read back through the platform's own manifest parser, from an
// activation context made of the program's manifest resource.
TEST_P(Resources, ManifestDeclaresSystemDpiAwarenessAndTheVersionsItRunsOn) {
  const std::string& path = GetParam();
  std::wstring widePath(path.begin(), path.end());
  ACTCTXW description = {};
  description.cbSize = sizeof description;
  // Without this flag the platform ignores lpResourceName.
  description.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  description.lpSource = widePath.c_str();
  description.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&description);
  ASSERT_NE(INVALID_HANDLE_VALUE, context) << "error " << GetLastError();

  wchar_t value[32] = {};
  SIZE_T written = 0;
  EXPECT_TRUE(QueryActCtxSettingsW(0, context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                   L"dpiAware", value, sizeof value / sizeof value[0], &written))
      << "error " << GetLastError();
  EXPECT_STREQ(L"true", value) << "system DPI awareness";

  // The compatibility section: a count, then one element per supported version.
  BYTE buffer[1024] = {};
  SIZE_T needed = 0;
  ASSERT_TRUE(QueryActCtxW(0, context, NULL, CompatibilityInformationInActivationContext, buffer,
                           sizeof buffer, &needed))
      << "error " << GetLastError();
  DWORD count = 0;
  memcpy(&count, buffer, sizeof count);
  // Each element is an id and a type (1: a supported version); since Windows 10 a 64-bit
  // "highest version tested" follows, which aligns the elements to 8 bytes. Which form
  // the platform gave shows in the size it filled.
  const bool tested = needed == 8 + count * 32;
  ASSERT_TRUE(tested || needed == 4 + count * 20) << needed << " bytes for " << count;
  const size_t first = tested ? 8 : 4, stride = tested ? 32 : 20;
  std::vector<std::string> versions;
  for (DWORD i = 0; i < count; ++i) {
    GUID id;
    DWORD type = 0;
    memcpy(&id, buffer + first + i * stride, sizeof id);
    memcpy(&type, buffer + first + i * stride + sizeof id, sizeof type);
    if (type != 1) continue;
    wchar_t text[40] = {};
    // The text form takes 38 characters and a terminator, so 40 is enough. It is plain ASCII,
    // which lets the next line narrow it unit by unit.
    StringFromGUID2(id, text, 40);
    versions.push_back(std::string(text, text + wcslen(text)));
  }
  const std::vector<std::string> wanted = {
      "{E2011457-1546-43C5-A5FE-008DEEE3D3F0}",  // Vista
      "{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // 7
      "{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // 8
      "{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // 8.1
      "{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // 10 and 11
  };
  // Comparing whole vectors also checks the order, and fails on a missing, extra or repeated
  // version.
  EXPECT_EQ(wanted, versions);
  ReleaseActCtx(context);
}

TEST_P(Resources, EveryResourceIsInUsEnglish) {
  ProgramResources program(GetParam());
  ASSERT_TRUE(program.loaded());
  std::vector<WORD> languages = program.languages();
  // Without this check a module that yields no resources would pass, as the loop below would have
  // nothing to compare.
  EXPECT_FALSE(languages.empty());
  for (WORD language : languages) EXPECT_EQ(US_ENGLISH, language);
}

// Runs every test above once for each path that builtPrograms returns.
INSTANTIATE_TEST_SUITE_P(BuiltPrograms, Resources,
                         ::testing::ValuesIn(builtPrograms(DRAVELIX_PROGRAMS)));

}  // namespace
