// Whether a run's outputs would write over each other or over its inputs,
// found before anything is written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "files/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tool_files {

namespace fs = std::filesystem;

namespace {

using Identity = std::pair<uint64_t, uint64_t>;

// The file a path names, whatever the name it is reached by (a link, a
// hard link, another case); none when nothing is there.
std::optional<Identity> identity_of(const std::string& path) {
#ifdef _WIN32
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber, (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow};
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{(uint64_t)st.st_dev, (uint64_t)st.st_ino};
#endif
}

// A path's name as the file system tells names apart: from the root, without
// "." or "..", in one letter case where case is not told apart (Windows).
std::string name_key(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    std::string key = (ec ? fs::path(path) : p).lexically_normal().string();
#ifdef _WIN32
    int n = MultiByteToWideChar(CP_ACP, 0, key.c_str(), (int)key.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, key.c_str(), (int)key.size(), wide.data(), n);
    CharUpperBuffW(wide.data(), (DWORD)wide.size());
    key.assign((const char*)wide.data(), wide.size() * sizeof(wchar_t));
#endif
    return key;
}

// Paths seen so far, found again by name or by the file they name.
class Seen {
public:
    // The first path seen that is `path`; null when none is.
    const std::string* find(const std::string& path, const std::optional<Identity>& id) const {
        auto by_name = names_.find(name_key(path));
        if (by_name != names_.end()) return &by_name->second;
        if (id) {
            auto by_id = files_.find(*id);
            if (by_id != files_.end()) return &by_id->second;
        }
        return nullptr;
    }
    void add(const std::string& path, const std::optional<Identity>& id) {
        names_.emplace(name_key(path), path);
        if (id) files_.emplace(*id, path);
    }

private:
    std::map<std::string, std::string> names_;
    std::map<Identity, std::string> files_;
};

}  // namespace

std::string output_clash(const std::vector<std::string>& inputs,
                         const std::vector<std::vector<std::string>>& outputs) {
    bool writes = false;
    for (const std::vector<std::string>& of : outputs) writes = writes || !of.empty();
    if (!writes) return "";
    Seen seen_inputs;
    std::vector<std::optional<Identity>> input_ids;
    for (const std::string& in : inputs) {
        std::optional<Identity> id = identity_of(in);
        if (const std::string* earlier = seen_inputs.find(in, id))
            return *earlier == in ? in + " is given twice" : in + " and " + *earlier + " are the same file";
        seen_inputs.add(in, id);
        input_ids.push_back(id);
    }
    Seen seen_outputs;
    std::map<std::string, std::string> writer_of;  // an output's name as given -> its input
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); i++) {
        for (const std::string& out : outputs[i]) {
            std::optional<Identity> id = identity_of(out);
            if (const std::string* other = seen_inputs.find(out, id)) {
                // Written over itself, an input is read whole first; over another, before it is read.
                bool own = *other == inputs[i] || (id && id == input_ids[i]);
                if (!own) return inputs[i] + " would write " + out + ", which is the input " + *other;
            }
            if (const std::string* earlier = seen_outputs.find(out, id))
                return inputs[i] + " and " + writer_of[*earlier] + " would both write " + out;
            seen_outputs.add(out, id);
            writer_of.emplace(out, inputs[i]);
        }
    }
    return "";
}

}  // namespace tool_files
