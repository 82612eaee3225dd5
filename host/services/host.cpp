/*
 * Runs a module's command inside a simulated host and answers the calls the module makes back.
 * Those callbacks carry no host pointer, so a run first makes its host the active one; lookups,
 * messages and file requests then find it there, and the previous host is put back afterwards.
 * Environment settings from the script follow the same pattern of set, run and restore. The same
 * code holds the process-wide table of shared name texts, which has its own lock and does not
 * depend on an active host.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "host/services/host_state.h"

namespace standin {

namespace {
// One pointer for the process, not one per thread; null while no run or Activation is in progress.
Host* g_active = nullptr;

void* lookup_thunk(const char* name, int32_t use_mode) {
    return g_active ? g_active->global_lookup(name, use_mode) : nullptr;
}

// A null value removes the variable; the destructor of Settings relies on this for variables that
// did not exist before.
void put_env(const char* name, const std::string* value) {
#ifdef _WIN32
    // An empty value removes the variable.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}
}  // namespace

Host::Settings::Settings(const Script& script) {
    const std::pair<const char*, const std::string*> wanted[] = {
        {"TAMRELIN_DESKTOP", &script.desktop}, {"TAMRELIN_CODEPAGE", &script.codepage}};
    for (const auto& w : wanted) {
        // An empty script field leaves the environment alone, and nothing is saved for it, so
        // nothing is restored either.
        if (w.second->empty()) continue;
        const char* old = getenv(w.first);
        // The old value is copied before put_env runs, because changing the environment can
        // invalidate the pointer getenv returned. An unset variable is kept as nullopt, which
        // differs from one set to an empty text.
        saved_.push_back({w.first, old ? std::optional<std::string>(old) : std::nullopt});
        put_env(w.first, w.second);
    }
}

Host::Settings::~Settings() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        put_env(it->first, it->second ? &*it->second : nullptr);
}

Host::Host(Script s) : script(std::move(s)), state(new State) {}
Host::~Host() = default;

Host* Host::active() { return g_active; }

// Drops the line unless the script asks for a trace. The caller has built the text by then, so
// calls made very often should test record_trace themselves first.
void Host::record(std::string line) {
    if (script.record_trace) trace.push_back(std::move(line));
}

int32_t Host::run_command(Module& module) {
    trace.clear();
    messages.clear();
    // Objects stay from one run to the next while trace and messages are cleared, so the run's own
    // count is a difference: 2 before and 3 after gives 1.
    size_t objects_before = objects.size();
    Settings settings(script);

    fill_modeler_command(&state->command);
    begin_run(*this);
    // Kept so that a run started while another host is active hands control back to that host.
    Host* previous = g_active;
    g_active = this;
    int32_t status = module.activate()(1, lookup_thunk, &state->command, nullptr);
    g_active = previous;
    objects_made_by_last_run = (int32_t)(objects.size() - objects_before);
    return status;
}

// The same preparation as run_command, for callers that drive the module themselves: it activates
// no command and counts no objects. previous_ is read in the initialiser list, before the body
// replaces g_active. On destruction the previous host comes back first, then settings_ restores
// the environment.
Host::Activation::Activation(Host& host)
    : host_(host), previous_(g_active), settings_(host.script) {
    host.trace.clear();
    host.messages.clear();
    fill_modeler_command(&host.state->command);
    begin_run(host);
    g_active = &host;
}

Host::Activation::~Activation() { g_active = previous_; }

ModelerCommand* Host::Activation::command() { return &host_.state->command; }

void* Host::global_lookup(const char* name, int32_t use_mode) {
    // Recorded before any check, so lookups that are refused show in the trace too.
    record("GlobalLookup(" + quote(name) + ", " + std::to_string(use_mode) + ")");
    if (!name || script.missing_services.count(name)) return nullptr;
    // As a std::string the name is compared by its characters, not by its address.
    std::string n = name;
    if (n == SERVICE_TEXTURE) return texture_service();
    if (n == SERVICE_SURFACE) return surface_service();
    if (n == SERVICE_IMAGE_LIST) return image_list_service();
    if (n == SERVICE_DIR_INFO) return (void*)dir_info_function();
    if (n == SERVICE_MESSAGES) return message_service();
    if (n == SERVICE_STATE_QUERY) return state_query_service();
    if (n == SERVICE_FILE_REQUEST) return (void*)file_request_function();
    // The number itself travels in the pointer's place: the caller must read the pointer as a
    // value and not follow it.
    if (n == SERVICE_PRODUCT_INFO) return (void*)(uintptr_t)script.product_info;
    if (n == SERVICE_PANELS) return panel_service(*this);
    return nullptr;
}

std::string quote(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    // Bytes are read as unsigned, since a signed char above 0x7F would be negative and print with
    // extra F digits. A line break becomes \x0A and the two UTF-8 bytes of é become \xC3\xA9, so
    // the trace stays plain ASCII on one line.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += (char)*p;
        } else if (*p < 0x20 || *p >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        } else {
            out += (char)*p;
        }
    }
    return out + "\"";
}

std::string number(double value) {
    char buf[40];
    // 17 significant digits identify a double exactly, at the price of texts such as
    // 0.10000000000000001 for 0.1.
    snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

std::string handle_text(const void* handle) {
    if (!handle) return "null";
    static const char* const names[] = {"?",     "point", "polygon", "surface", "texture",
                                        "layer", "image", "vmap",    "edit",    "panel"};
    // The top byte of a handle is its kind and indexes names, so the order of names must follow
    // HandleKind. The bound is tested before the cast; a top byte of 1 with index 5 gives
    // "point#5", and what does not decode gives "ptr".
    uintptr_t kind = (uintptr_t)handle >> 56;
    size_t index = 0;
    if (kind < sizeof names / sizeof names[0] && handle_index(handle, (HandleKind)kind, &index))
        return std::string(names[kind]) + "#" + std::to_string(index);
    return "ptr";
}

const std::string& Name::empty_text() {
    static const std::string empty;
    return empty;
}

// tamrelin-convert reads and writes several files at once, each making its
// names on its own thread: the table is shared, so it is locked.
namespace {
struct Names {
    std::mutex lock;
    std::deque<std::string> texts;  // never moves a text it holds
    std::unordered_map<std::string_view, const std::string*> index;
    // A mesh names a handful of surfaces over and over, often in turn: the
    // last few answers save the lookup.
    static constexpr size_t RECENT = 4;
    const std::string* recent[RECENT] = {};
    size_t next = 0;

    // The copy of a text the recent answers lacked, made when there is
    // none; under the lock.
    const std::string* look_up(std::string_view text) {
        auto it = index.find(text);
        const std::string* found = it != index.end() ? it->second : &texts.emplace_back(text);
        // The key is a view of the stored copy, not of the caller's text, which may be gone by the
        // next lookup.
        if (it == index.end()) index.emplace(*found, found);
        // A ring of four: the fifth answer overwrites the first. Hits among the recent answers do
        // not come here and leave the order as it is.
        recent[next++ % RECENT] = found;
        return found;
    }
};
Names& names() {
    static Names table;
    return table;
}
}  // namespace

// Equal texts give the same pointer, so names can be compared by address. The text must not be
// null. The lock covers the recent answers as well, because look_up writes them. Texts are never
// removed from the table.
const std::string* Name::intern(const char* text) {
    if (!*text) return &empty_text();
    Names& n = names();
    std::lock_guard<std::mutex> held(n.lock);
    // Matched in place, before the text's length is known.
    for (const std::string* r : n.recent)
        if (r && same_text(*r, text)) return r;
    return n.look_up(text);
}

const std::string* Name::intern(std::string_view text) {
    if (text.empty()) return &empty_text();
    Names& n = names();
    std::lock_guard<std::mutex> held(n.lock);
    for (const std::string* r : n.recent)
        if (r && std::string_view(*r) == text) return r;
    return n.look_up(text);
}

const Surface* Object::find_surface(const std::string& surface_name) const {
    for (const Surface& s : surfaces)
        if (s.name == surface_name) return &s;
    return nullptr;
}

// ---- messages, state query, file requester ---------------------------------

namespace {
// A null text is "null" in the trace but empty in the message list. The second text goes to the
// trace alone; the list keeps just whether it was null.
void message(const char* kind, const char* text, const char* second) {
    Host* host = Host::active();
    if (!host) return;
    host->record(std::string(kind) + "(" + quote(text) + ", " + quote(second) + ")");
    host->messages.push_back({kind, text ? text : "", second == nullptr});
}
void message_error(const char* text, const char* second) { message("error", text, second); }
void message_warning(const char* text, const char* second) { message("warning", text, second); }

const char* state_object() {
    Host* host = Host::active();
    if (!host) return nullptr;
    host->record("StateQuery.object()");
    Object* object = host->current_object();
    // Copied into the host's state, so the pointer returned holds until the next call replaces the
    // text.
    host->state->object_name = object ? object->name : "";
    return object ? host->state->object_name.c_str() : nullptr;
}

bool copy_text(char* buffer, int32_t length, const std::string& text) {
    // The terminating zero needs room too: a length of 5 takes "abcd" but not "abcde".
    if (length <= 0 || text.size() >= (size_t)length) return false;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

int32_t file_request(const char* title, char* name, char* directory, char* full_path,
                     int32_t length) {
    Host* host = Host::active();
    if (!host) return 0;
    // Counted before the cancel check, so a cancelled request is counted as well.
    host->state->requester_calls++;
    host->record("FileRequest(" + quote(title) + ", " + quote(name) + ", " + quote(directory) +
                 ", " + quote(full_path) + ", " + std::to_string(length) + ")");
    if (host->script.cancel_requester || host->script.file.empty()) return 0;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::absolute(fs::u8path(host->script.file), ec);
    if (ec) return 0;
    std::string dir = path.parent_path().u8string();
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\'))
        dir += (char)fs::path::preferred_separator;
    // A path that does not fit is answered like a cancel, as a requester that
    // cannot hand it over would.
    std::string leaf = path.filename().u8string();
    std::string full = path.u8string();
    // Both lengths are tested before anything is copied, so a refusal leaves the caller's buffers
    // untouched. The leaf is the tail of the full path and needs no test of its own.
    if (full.size() >= (size_t)length || dir.size() >= (size_t)length) return 0;
    copy_text(name, length, leaf);
    copy_text(directory, length, dir);
    copy_text(full_path, length, full);
    return 1;
}

MessageService g_messages = {nullptr, message_error, message_warning};
StateQueryService g_state_query = {{}, state_object};
}  // namespace

// The tables are shared by all hosts; their functions find the right one through Host::active().
MessageService* message_service() { return &g_messages; }
StateQueryService* state_query_service() { return &g_state_query; }
FileRequestFunc file_request_function() { return file_request; }

}  // namespace standin
