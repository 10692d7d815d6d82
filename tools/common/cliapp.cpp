/*
 * Puts one help layout and one wording of usage errors on top of CLI11. CliTool sets up the parser
 * in its constructor, the tool then adds its options to app, and parse turns CLI11's exceptions
 * into exit statuses. The validators wrap the text parsers of cli.h: an empty string accepts the
 * value, other text is the complaint, which CLI11 throws and parse prints through usageError. They
 * check the text and leave it unchanged.
 */
#include "cliapp.h"

#include "cli.h"

#include <cstdio>
#include <sstream>

namespace {

const size_t kColumn = 22; // where option texts start

// The family's help layout.
class CliFormatter : public CLI::Formatter {
public:
    CliFormatter(std::string synopsis, std::string notes) : synopsis_(std::move(synopsis)), notes_(std::move(notes)) {}

    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode) const override
    {
        std::string out = "Usage: " + name + " " + synopsis_ + "\n";
        if (!app->get_description().empty()) out += "\n" + app->get_description() + "\n";
        std::string options;
        for (const CLI::Option *opt : app->get_options()) {
            // An option with an empty group is hidden, as CLI11 treats it.
            if (opt->get_group().empty()) continue;
            options += line(opt);
        }
        if (!options.empty()) out += "\nOptions:\n" + options;
        if (!notes_.empty()) out += "\n" + notes_ + "\n";
        return out;
    }

private:
    // "  -o, --output FILE   text", continuation lines indented alike.
    static std::string line(const CLI::Option *opt)
    {
        std::string head = "  ";
        if (opt->get_positional()) {
            head += opt->get_name();
        } else {
            std::string names;
            for (const std::string &s : opt->get_snames()) names += (names.empty() ? "-" : ", -") + s;
            for (const std::string &l : opt->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
            head += names;
            // A flag has type size 0 and takes no value, so it gets no value name.
            if (opt->get_type_size() != 0 && !opt->get_option_text().empty()) head += " " + opt->get_option_text();
        }
        // At least two spaces part head and text: "-o, --output FILE" with its indent is 19
        // characters and gets 3, while a head of 21 or more puts the text on the next line.
        head += head.size() + 1 < kColumn ? std::string(kColumn - head.size(), ' ') : "\n" + std::string(kColumn, ' ');
        std::string text = opt->get_description();
        std::string out = head;
        for (char c : text) {
            out += c;
            if (c == '\n') out += std::string(kColumn, ' ');
        }
        return out + "\n";
    }

    std::string synopsis_, notes_;
};

std::string inQuotes(const std::string &value)
{
    return "\"" + value + "\"";
}

} // namespace

CliTool::CliTool(const char *name, const char *synopsis, const char *description, const char *notes)
    : app(description, name), name_(name)
{
    app.formatter(std::make_shared<CliFormatter>(synopsis, notes));
    app.set_help_flag("-h,--help", "show this text");
    // CLI11 copies these defaults into options as they are added, so this has to come before the
    // tool adds its own.
    app.option_defaults()->always_capture_default(false);
    app.allow_windows_style_options(false);
}

int CliTool::parse(int argc, char **argv)
{
    // A missing value is told by the name the help gives it.
    for (CLI::Option *opt : app.get_options())
        if (!opt->get_option_text().empty()) opt->type_name(opt->get_option_text());
    // CallForHelp and RequiredError derive from ParseError, so they must be caught before it.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::RequiredError &e) {
        // An argument it does not know is the likelier mistake: said first.
        const std::vector<std::string> extra = app.remaining();
        // The message pointer stays valid because usageError's string argument is built before the
        // temporary ExtrasError goes.
        return usageError(extra.empty() ? e.what() : CLI::ExtrasError(extra).what());
    } catch (const CLI::ParseError &e) {
        return usageError(e.what());
    }
    return -1;
}

int CliTool::usageError(const std::string &what) const
{
    std::fprintf(stderr, "%s: %s (see --help)\n", name_.c_str(), what.c_str());
    return 2;
}

CLI::Validator cliWholeNumber(int lo, int hi)
{
    std::ostringstream expected;
    expected << "a whole number from " << lo << " to " << hi;
    return CLI::Validator(
        [lo, hi, e = expected.str()](std::string &value) -> std::string {
            int v;
            return cliParseInt(value.c_str(), lo, hi, &v) ? "" : inQuotes(value) + " is not " + e;
        },
        "");
}

CLI::Validator cliNumber(double lo, double hi)
{
    std::ostringstream expected;
    // The stream prints six significant digits, so a bound of 0.1234567 reads 0.123457 in the
    // message while the check keeps the full value.
    expected << "a number from " << lo << " to " << hi;
    return CLI::Validator(
        [lo, hi, e = expected.str()](std::string &value) -> std::string {
            double v;
            return cliParseDoubleIn(value.c_str(), lo, hi, &v) ? "" : inQuotes(value) + " is not " + e;
        },
        "");
}

CLI::Validator cliPositiveNumber()
{
    return CLI::Validator(
        [](std::string &value) -> std::string {
            double v;
            return cliParsePositive(value.c_str(), &v) ? "" : inQuotes(value) + " is not a number above 0";
        },
        "");
}

CLI::Validator cliSize(int minSide, int maxSide, const char *what)
{
    std::ostringstream expected;
    // The caller's phrase replaces the whole default, limits included, so it has to name them if
    // the user should see them.
    if (what) expected << what;
    else expected << "WxH with sides from " << minSide << " to " << maxSide << " pixels, such as 640x480";
    return CLI::Validator(
        [minSide, maxSide, e = expected.str()](std::string &value) -> std::string {
            int w, h;
            return cliParseSize(value.c_str(), minSide, maxSide, &w, &h) ? "" : inQuotes(value) + " is not " + e;
        },
        "");
}

CLI::Validator cliOneOf(const std::vector<std::string> &words)
{
    std::string all;
    // Three words a, b, c read as "a, b or c", two as "a or b", and a lone word stands as it is.
    for (size_t i = 0; i < words.size(); i++)
        all += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return CLI::Validator(
        [words, all](std::string &value) -> std::string {
            for (const std::string &w : words)
                if (w == value) return "";
            return inQuotes(value) + " is not " + all;
        },
        "");
}
