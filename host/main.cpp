// tamrelin-host: runs the module's import command headless on an X file.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/diagnose.h"
#include "model/import_context.h"
#include "host/standin_host.h"

namespace {

const char usage[] =
    "usage: tamrelin-host [options] FILE.x\n"
    "\n"
    "Loads the Tamrelin module, runs its command \"Orvy_Tamrelin\" with the file\n"
    "requester answering FILE.x and the options panel confirmed, and prints what\n"
    "the command made. Messages the module shows go to standard error with their\n"
    "kind (\"warning: Mismatch .Ext\").\n"
    "\n"
    "options:\n"
    "  --module PATH   the module file to load (default: " TAMRELIN_DEFAULT_MODULE
    " beside this program)\n"
    "  --check         only run the module's reader on FILE.x and print its status\n"
    "                  and counts; nothing is built and no module is loaded\n"
    // Options panel.
    "  --uv-map NAME        type NAME into the panel's \"UV Map\" field\n"
    "  --vcol-map NAME      type NAME into the panel's \"VertCol Map\" field\n"
    "  --no-flip-v          turn \"Flip V(uv)\" off\n"
    "  --no-vcol            turn \"use VCol\" off\n"
    "  --product-info WORD  the host version word the module sees (default 0x7000;\n"
    "                       0 answers none); it picks the requester title's encoding\n"
    "  --desktop WxH        the desktop size the panel is centred on (Linux module;\n"
    "                       default 1024x768)\n"
    // Surfaces, textures and images.
    "  --images-dir DIR  the host's \"Images\" directory, where texture images are\n"
    "                  looked for when they are not beside the X file (default:\n"
    "                  the folder Images in the current directory)\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 an object was made; 1 the command ended without one (the\n"
    "reason is printed); 2 usage error or a module that cannot be loaded.\n"
    "With --check: 0 the file reads whole, 1 the reader stops or the file cannot\n"
    "be opened, 2 usage error.\n";

std::string default_module_path(const char* argv0) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::canonical(fs::u8path(argv0), ec);
    if (ec) self = fs::u8path(argv0);
    return (self.parent_path() / TAMRELIN_DEFAULT_MODULE).u8string();
}

// Decimal, or hexadecimal with 0x; up to 32 bits.
bool parse_word(const std::string& text, uint32_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull) return false;
    *out = (uint32_t)n;
    return true;
}

// WIDTHxHEIGHT in digits, as the Linux module reads it.
bool is_desktop_size(const std::string& text) {
    size_t x = text.find('x');
    if (x == 0 || x == std::string::npos || x + 1 == text.size() || x > 7 ||
        text.size() - x - 1 > 7)
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (i != x && !isdigit((unsigned char)text[i])) return false;
    return true;
}

// --check: whether the file would import, from the reader alone.
int check_file(const std::string& file) {
    standin::ReaderCheck check = standin::check_with_reader(file);
    if (!check.opened) {
        fprintf(stderr, "tamrelin-host: cannot open %s\n", file.c_str());
        return 1;
    }
    std::string flags;
    if (check.flags & FLAG_TEXCOORDS) flags += " texture-coordinates";
    if (check.flags & FLAG_VERTEX_COLORS) flags += " vertex-colours";
    printf("status: %d (%s)\n", check.status, standin::reader_status_name(check.status));
    printf("vertices: %d\nfaces: %d\n", check.vertex_count, check.face_count);
    printf("materials: %d in the list, %d top-level\n", check.material_count,
           check.top_material_count);
    printf("flags: 0x%X%s\n", check.flags, flags.empty() ? " none" : flags.c_str());
    return check.status == 0 ? 0 : 1;
}

int usage_error(const std::string& text) {
    fprintf(stderr, "tamrelin-host: %s\n(see tamrelin-host --help)\n", text.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    standin::Script script;
    script.record_trace = false;
    std::string module_path;
    std::string file;
    bool check_only = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (arg == "--module") {
            if (!value(&module_path)) return usage_error("--module needs a path");
        } else if (arg == "--check") {
            check_only = true;
        // Options panel.
        } else if (arg == "--uv-map" || arg == "--vcol-map") {
            std::string name;
            if (!value(&name)) return usage_error(arg + " needs a name");
            (arg == "--uv-map" ? script.uv_map : script.vcol_map) = name;
        } else if (arg == "--no-flip-v") {
            script.flip_v = 0;
        } else if (arg == "--no-vcol") {
            script.use_vcol = 0;
        } else if (arg == "--product-info") {
            std::string word;
            if (!value(&word) || !parse_word(word, &script.product_info))
                return usage_error("--product-info needs a number such as 0x6030");
        } else if (arg == "--desktop") {
            if (!value(&script.desktop) || !is_desktop_size(script.desktop))
                return usage_error("--desktop needs a size such as 1280x1024");

        // Surfaces, textures and images.
        } else if (arg == "--images-dir") {
            if (!value(&script.images_dir) || script.images_dir.empty())
                return usage_error("--images-dir needs a directory");

        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (file.empty()) {
            file = arg;
        } else {
            return usage_error("more than one X file given");
        }
    }
    if (file.empty()) return usage_error("no X file given");
    if (check_only) return check_file(file);
    if (module_path.empty()) module_path = default_module_path(argv[0]);

    std::string error;
    std::unique_ptr<standin::Module> module = standin::Module::load(module_path, &error);
    if (!module) {
        fprintf(stderr, "tamrelin-host: %s\n", error.c_str());
        return 2;
    }
    script.file = file;
    standin::Host host(script);
    int32_t status = host.run_command(*module);
    for (const standin::Message& m : host.messages)
        fprintf(stderr, "%s: %s\n", m.kind.c_str(), m.text.c_str());

    if (host.objects_made_by_last_run > 0 && status == 0) {
        fputs(standin::summary(host).c_str(), stdout);
        return 0;
    }
    if (status != 0) {
        fprintf(stderr, "no object: the command returned status %d\n", status);
        if (host.objects_made_by_last_run > 0) fputs(standin::summary(host).c_str(), stdout);
        return 1;
    }
    if (host.messages.empty()) {
        standin::ReaderCheck check = standin::check_with_reader(host.script.file);
        if (check.opened && check.status != 0)
            fprintf(stderr, "no object: the reader stopped with %d (%s)\n", check.status,
                    standin::reader_status_name(check.status));
        else
            fprintf(stderr, "no object was made\n");
    }
    return 1;
}
