// Tallybook.exe as Windows sees it: a GUI-subsystem program that imports only system DLLs and
// carries its version information and manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/WideText.h"

namespace {

// The headers and import table of a PE file, read from its bytes.
class PeImage {
public:
    // Follows the fixed PE layout: the field at 0x3C gives the place of the signature, after it
    // come the 20-byte file header, the optional header and the section table. valid_ is set only
    // at the end, so a wrong signature leaves the image invalid.
    explicit PeImage(std::string bytes) : bytes_(std::move(bytes)) {
        const uint32_t pe = U32(0x3C);
        // The length is given because the signature holds two zero bytes, at which a plain C
        // string would end.
        if (bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return;
        const uint32_t fileHeader = pe + 4;
        sections_ = U16(fileHeader + 2);
        optional_ = fileHeader + 20;
        // The optional header differs in size between 32-bit and 64-bit programs, so its length is
        // read from the file header to find the section table.
        sectionTable_ = optional_ + U16(fileHeader + 16);
        pe32Plus_ = U16(optional_) == 0x20B;
        valid_ = true;
    }

    bool valid() const { return valid_; }
    // Offset 68 holds for both formats: the wider image base of PE32+ takes the place of a field
    // that only PE32 has, so nothing behind it has moved up to here.
    uint16_t Subsystem() const { return U16(optional_ + 68); }

    // Names of the DLLs in the import table, in lower case.
    std::set<std::string> ImportedDlls() const {
        std::set<std::string> names;
        // The data directories begin at 96 in PE32 and at 112 in PE32+. Each takes 8 bytes, so
        // adding 8 skips entry 0.
        const uint32_t directory = optional_ + (pe32Plus_ ? 112 : 96) + 8;  // entry 1: imports
        const uint32_t table = Offset(U32(directory));
        // Import descriptors are 20 bytes each, with the name's address at 12, and an empty one
        // ends the list. A table of 0 means no section holds it, so the set stays empty.
        for (uint32_t entry = table; table != 0 && entry + 20 <= bytes_.size(); entry += 20) {
            const uint32_t nameRva = U32(entry + 12);
            if (nameRva == 0) break;
            std::string name(bytes_.c_str() + Offset(nameRva));
            // Linkers write DLL names in varying case, while the test compares them with a
            // lower-case list.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            names.insert(name);
        }
        return names;
    }

private:
    // A read past the end gives 0 instead of touching foreign memory. The copy through memcpy also
    // allows odd offsets.
    uint16_t U16(uint32_t at) const {
        uint16_t value = 0;
        if (at + 2 <= bytes_.size()) std::memcpy(&value, bytes_.data() + at, 2);
        return value;
    }
    uint32_t U32(uint32_t at) const {
        uint32_t value = 0;
        if (at + 4 <= bytes_.size()) std::memcpy(&value, bytes_.data() + at, 4);
        return value;
    }
    // The file offset of a relative virtual address; 0 when no section holds it.
    uint32_t Offset(uint32_t rva) const {
        for (uint16_t i = 0; i < sections_; ++i) {
            const uint32_t header = sectionTable_ + 40u * i;
            // A section's size in memory and in the file can differ, so the larger one bounds it.
            // For example, address 0x3010 in a section loaded at 0x3000 and stored at 0x1800 gives
            // 0x1810.
            const uint32_t address = U32(header + 12), size = std::max(U32(header + 8), U32(header + 16));
            if (rva >= address && rva < address + size) return rva - address + U32(header + 20);
        }
        return 0;
    }

    std::string bytes_;
    bool valid_ = false;
    bool pe32Plus_ = false;
    uint16_t sections_ = 0;
    uint32_t optional_ = 0;
    uint32_t sectionTable_ = 0;
};

const std::wstring kProgram = testsupport::Widen(TALLYBOOK_BINARY);

TEST(WindowsExecutable, IsAGuiProgramImportingOnlySystemDlls) {
    const PeImage image(testsupport::ReadFileBytes(TALLYBOOK_BINARY));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image.Subsystem(), IMAGE_SUBSYSTEM_WINDOWS_GUI) << "no console window";
    // Statically linked runtime: no libstdc++, libgcc or winpthread DLL beside the program.
    const std::set<std::string> system = {"advapi32.dll", "bcrypt.dll",  "iphlpapi.dll", "kernel32.dll",
                                          "msvcrt.dll",   "shell32.dll", "user32.dll",   "wininet.dll"};
    const std::set<std::string> imported = image.ImportedDlls();
    // Shows that the import table was really read: an empty set would pass the loop below.
    EXPECT_TRUE(imported.count("kernel32.dll"));
    for (const std::string& dll : imported) EXPECT_TRUE(system.count(dll)) << dll << " is not a system DLL";
}

TEST(WindowsExecutable, CarriesItsVersionInformation) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so (0, 1) is 0x00010000, major 1 and minor 0. In the same
    // way (605, 0) is build 0, revision 605.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));    // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(605, 0));  // .0.605
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(605, 0));

    // Reads one string from the version block under US English and Unicode (0409, 04B0). The value
    // points into block, so it is copied out; a missing one gives an empty string and fails the
    // comparison.
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileDescription"), L"Tallybook");
    EXPECT_EQ(text(L"FileVersion"), L"1.0.0.605");
    EXPECT_EQ(text(L"ProductVersion"), L"1.0.0.605");
}

TEST(WindowsExecutable, ManifestAsksForCommonControlsSixAsInvokerAndDpiAwareness) {
    // Loaded as data, the program's resources can be read without running its code or loading its
    // imports.
    const HMODULE module =
        LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    const HGLOBAL loaded = LoadResource(module, resource);
    const char* data = static_cast<const char*>(LockResource(loaded));
    // The text is copied before FreeLibrary, because the locked resource lies inside the mapped
    // file and is gone once that is unloaded.
    const std::string manifest(data != nullptr ? data : "", data != nullptr ? SizeofResource(module, resource) : 0);
    FreeLibrary(module);

    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    // Only the end of the element is matched, so attributes in its opening tag do not matter.
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

}  // namespace
