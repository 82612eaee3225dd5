// What the built module file exports and imports, read from the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tamrelin_version.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

template <typename T>
bool get(const std::string& bytes, size_t offset, T* value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    memcpy(value, bytes.data() + offset, sizeof(T));
    return true;
}

std::string c_string_at(const std::string& bytes, size_t offset) {
    if (offset >= bytes.size()) return "";
    size_t end = bytes.find('\0', offset);
    return bytes.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

struct Linkage {
    bool parsed = false;
    std::vector<std::string> exports;
    std::vector<std::string> imports;  // DLLs (PE) or needed libraries (ELF)
};

// PE32+: section table to map RVAs, then the export and import directories.
Linkage read_pe(const std::string& b) {
    Linkage l;
    uint32_t pe = 0;
    if (!get(b, 0x3C, &pe) || b.compare(0, 2, "MZ") != 0 || pe > b.size() ||
        b.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return l;
    uint16_t sections = 0, optional_size = 0, magic = 0;
    get(b, pe + 6, &sections);
    get(b, pe + 20, &optional_size);
    size_t opt = pe + 24;
    get(b, opt, &magic);
    if (magic != 0x20B) return l;
    uint32_t export_rva = 0, import_rva = 0;
    get(b, opt + 112, &export_rva);
    get(b, opt + 120, &import_rva);
    size_t table = opt + optional_size;
    auto file_offset = [&](uint32_t rva) -> size_t {
        for (uint16_t i = 0; i < sections; i++) {
            uint32_t size = 0, va = 0, raw = 0;
            size_t s = table + 40u * i;
            get(b, s + 8, &size);
            get(b, s + 12, &va);
            get(b, s + 20, &raw);
            if (rva >= va && rva < va + size) return raw + (rva - va);
        }
        return (size_t)-1;
    };
    if (export_rva) {
        size_t e = file_offset(export_rva);
        uint32_t count = 0, names_rva = 0;
        get(b, e + 24, &count);
        get(b, e + 32, &names_rva);
        for (uint32_t i = 0; i < count && i < 1000; i++) {
            uint32_t name_rva = 0;
            if (!get(b, file_offset(names_rva) + 4u * i, &name_rva)) break;
            l.exports.push_back(c_string_at(b, file_offset(name_rva)));
        }
    }
    if (import_rva) {
        size_t d = file_offset(import_rva);
        for (int i = 0; i < 1000; i++, d += 20) {
            uint32_t name_rva = 0;
            if (!get(b, d + 12, &name_rva) || name_rva == 0) break;
            l.imports.push_back(c_string_at(b, file_offset(name_rva)));
        }
    }
    l.parsed = true;
    return l;
}

// ELF64: defined global symbols of .dynsym, and DT_NEEDED of .dynamic.
Linkage read_elf(const std::string& b) {
    Linkage l;
    if (b.compare(0, 4, "\x7F" "ELF") != 0 || b.size() < 64 || b[4] != 2) return l;
    uint64_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0;
    get(b, 0x28, &shoff);
    get(b, 0x3A, &shentsize);
    get(b, 0x3C, &shnum);
    struct Section {
        uint32_t type = 0, link = 0;
        uint64_t offset = 0, size = 0, entsize = 0;
    };
    std::vector<Section> s(shnum);
    for (uint16_t i = 0; i < shnum; i++) {
        size_t h = shoff + (size_t)shentsize * i;
        get(b, h + 4, &s[i].type);
        get(b, h + 24, &s[i].offset);
        get(b, h + 32, &s[i].size);
        get(b, h + 40, &s[i].link);
        get(b, h + 56, &s[i].entsize);
    }
    for (const Section& sec : s) {
        if (sec.type == 11 /* SHT_DYNSYM */ && sec.entsize && sec.link < shnum) {
            const Section& str = s[sec.link];
            for (uint64_t off = sec.offset + sec.entsize; off < sec.offset + sec.size; off += sec.entsize) {
                uint32_t name = 0;
                unsigned char info = 0;
                uint16_t shndx = 0;
                get(b, off, &name);
                get(b, off + 4, &info);
                get(b, off + 6, &shndx);
                int bind = info >> 4;
                if (shndx != 0 && (bind == 1 || bind == 2))
                    l.exports.push_back(c_string_at(b, str.offset + name));
            }
        }
        if (sec.type == 6 /* SHT_DYNAMIC */ && sec.link < shnum) {
            const Section& str = s[sec.link];
            for (uint64_t off = sec.offset; off + 16 <= sec.offset + sec.size; off += 16) {
                int64_t tag = 0;
                uint64_t value = 0;
                get(b, off, &tag);
                get(b, off + 8, &value);
                if (tag == 1 /* DT_NEEDED */) l.imports.push_back(c_string_at(b, str.offset + value));
            }
        }
    }
    l.parsed = true;
    return l;
}

Linkage read_linkage(const std::string& bytes) {
    Linkage l = read_pe(bytes);
    return l.parsed ? l : read_elf(bytes);
}

TEST(ModuleBinary, ExportsOnlyTheModuleRecord) {
    Linkage l = read_linkage(testing_support::read_file(testing_support::module_path()));
    ASSERT_TRUE(l.parsed);
    EXPECT_EQ(l.exports, std::vector<std::string>{"_mod_descrip"});
}

#ifdef _WIN32
TEST(ModuleBinary, ImportsOnlyWindowsSystemLibraries) {
    Linkage l = read_linkage(testing_support::read_file(testing_support::module_path()));
    ASSERT_TRUE(l.parsed);
    const std::vector<std::string> system = {"kernel32.dll", "user32.dll", "msvcrt.dll",
                                             "advapi32.dll", "ntdll.dll"};
    for (std::string dll : l.imports) {
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return (char)tolower(c); });
        EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << dll;
    }
}

// What the file's properties in Explorer show, through the same calls.
TEST(ModuleBinary, VersionResourceNamesProductAndVersion) {
    const std::string path = testing_support::module_path();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << " has no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void**)&fixed, &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD)(TAMRELIN_VERSION_MAJOR << 16 | TAMRELIN_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD)(TAMRELIN_VERSION_PATCH << 16));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_DLL);

    const struct {
        const char* name;
        std::string value;
    } strings[] = {
        {"ProductName", "Tamrelin"},
        {"ProductVersion", TAMRELIN_VERSION},
        {"FileVersion", TAMRELIN_VERSION},
        {"OriginalFilename", "tamrelin.p"},
    };
    for (const auto& s : strings) {
        char* value = nullptr;
        std::string query = std::string("\\StringFileInfo\\040904B0\\") + s.name;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), (void**)&value, &length)) << s.name;
        EXPECT_EQ(std::string(value), s.value) << s.name;
    }
    char* description = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileDescription",
                               (void**)&description, &length));
    EXPECT_NE(std::string(description).find("Tamrelin"), std::string::npos) << description;
}
#endif

}  // namespace
