// What the command-line programs share of their CLI11 definitions: the
// usage-first help, CLI11's words made plain, and the parse that ends the
// run for help, the version or a usage error.
#ifndef TAMRELIN_HOST_CLI_COMMON_H
#define TAMRELIN_HOST_CLI_COMMON_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace cli_common {

// The inputs a batch works on side by side come to at most this (a bigger
// one goes alone), so a batch of large files holds no more than one does.
constexpr uintmax_t SIDE_BY_SIDE_BYTES = uintmax_t(64) << 20;

// Usage first, as Unix tools print it.
class Help : public CLI::Formatter {
public:
    Help() {
        label("Usage", "usage");
        column_width(26);
    }
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + make_description(app) + make_groups(app, mode) +
               "\n" + make_footer(app);
    }
};

// CLI11's own words, made to read like the other usage errors.
inline std::string explain(const CLI::App& app, const CLI::ParseError& e) {
    std::string text = e.what();
    size_t colon = text.find(": ");
    std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
    const CLI::Option* option = name.empty() ? nullptr : app.get_option_no_throw(name);
    if (option && dynamic_cast<const CLI::ArgumentMismatch*>(&e))
        return option->count() > 1 ? name + " is given more than once: give it once"
                                   : name + " needs " + option->get_type_name();
    if (option) return name + " " + text.substr(colon + 2);
    return text;
}

// Reads the command line into `app`: an exit status when the run ends here
// (help, the version: 0; a usage error: what `usage_error` gives), none
// when it goes on.
inline std::optional<int> parse(CLI::App& app, int argc, char** argv,
                                const std::function<int(const std::string&)>& usage_error) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& e) {
        puts(e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(explain(app, e));
    }
    for (const std::string& extra : app.remaining())
        return usage_error(extra.size() > 1 && extra[0] == '-' ? "unknown option " + extra
                                                               : "unexpected " + extra);
    return std::nullopt;
}

}  // namespace cli_common

#endif
