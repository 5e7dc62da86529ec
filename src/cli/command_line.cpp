#include "cli/command_line.h"

namespace cli {
namespace {

// CLI11 begins its messages with the option's names: "--world: ...".
std::string option_named_in(const std::string& message) { return message.substr(0, message.find(':')); }

}  // namespace

CommandLine::CommandLine()
{
    app_.set_help_flag();
    app_.add_flag("-h,--help", help_);
    app_.add_flag("--version", version_);
    // Refused below in the programs' own words.
    app_.allow_extras();
}

void CommandLine::parse(const std::vector<std::string>& args)
{
    try {
        // CLI11 takes the words last first.
        app_.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string what = e.what();
        throw Mistake(option_named_in(what) + (what.find("At Most") != std::string::npos ? ": given twice"
                                                                                          : ": missing value"));
    } catch (const CLI::ParseError& e) {
        throw Mistake(e.what());
    }
    for (const CLI::Option* option : app_.get_options()) {
        // Flags hold no value; a word after `--` may look like an option.
        if (option->get_type_size() == 0 || !option->nonpositional())
            continue;
        for (const std::string& value : option->results())
            if (value.empty() || value.rfind("--", 0) == 0)
                throw Mistake(option->get_name() + ": missing value");
    }
    if (const std::vector<std::string> left = app_.remaining(); !left.empty()) {
        const std::string& word = left.front();
        throw Mistake(word.size() > 1 && word[0] == '-' ? "unknown option '" + word + "'"
                                                        : "unexpected argument '" + word + "'");
    }
    // What a program prints for --help or --version is all it does: nothing
    // else given beside them is silently dropped.
    if (help_ || version_)
        for (const std::string& word : args)
            if (word != "-h" && word != "--help" && word != "--version")
                throw Mistake(word[0] != '-' ? "unexpected argument '" + word + "'"
                                             : "'" + word + "' goes with no " + (help_ ? "--help" : "--version"));
}

std::string refusal(const std::string& program, const std::string& mistake)
{
    return program + ": " + mistake + "\n" + program + " --help lists the options\n";
}

}  // namespace cli
