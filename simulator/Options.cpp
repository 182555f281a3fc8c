/*
 * Turns start-up words into StartOptions and builds a DeviceModel from them. parseStartOptions
 * walks the words left to right, so a later option overrides an earlier one. --help, --root and
 * --index are accepted only with OptionSet::deviceAndTree. It stops at the first problem: misuse
 * for an unknown option or a missing value, and badValue for a value that does not parse or is out
 * of range. makeModel applies the pace and the armed pull to a fresh model.
 */
#include "klsim/Options.h"

#include "klsim/Commands.h"

#include <chrono>
#include <cstdint>

namespace klsim {

OptionsResult parseStartOptions(const std::vector<std::string>& words, OptionSet set,
                                StartOptions& options, std::string& error)
{
    const bool tree = set == OptionSet::deviceAndTree;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // --help returns at once, so words after it are not checked.
        if (tree && word == "--help")
            return OptionsResult::help;
        // The only option that takes no value.
        if (word == "--unplugged") {
            options.plugged = false;
            continue;
        }
        // Every other option takes a value, also one it does not know.
        if (i + 1 >= words.size()) {
            error = word + " needs a value";
            return OptionsResult::misuse;
        }
        const std::string& value = words[++i];
        unsigned long long n = 0;
        bool ok = true;
        if (tree && word == "--root") {
            options.root = value;
        } else if (tree && word == "--index") {
            // The target field is assigned even when parsing fails; the caller sees badValue in
            // that case.
            ok = parseNumber(value, 9999, n);
            options.index = static_cast<int>(n);
        } else if (word == "--vid") {
            ok = parseNumber(value, 0xFFFF, n);
            options.vendorId = static_cast<int>(n);
        } else if (word == "--pid") {
            ok = parseNumber(value, 0xFFFF, n);
            options.productId = static_cast<int>(n);
        } else if (word == "--unit") {
            ok = parseNumber(value, 15, n);
            options.identity.unit = static_cast<std::uint8_t>(n);
        } else if (word == "--version") {
            ok = parseNumber(value, 0xFFFF, n);
            options.identity.softwareVersion = static_cast<std::uint16_t>(n);
        } else if (word == "--mode") {
            ok = parseNumber(value, 0xFF, n);
            options.identity.mode = static_cast<std::uint8_t>(n);
        } else if (word == "--pace-us") {
            // Parsed straight into the option, up to ten seconds in microseconds.
            ok = parseNumber(value, 10000000, options.paceUs);
        } else if (word == "--pull-at") {
            // 0 is refused because makeModel reads a pullAt of 0 as no armed pull.
            ok = parseNumber(value, ~0ULL, options.pullAt) && options.pullAt > 0;
        } else {
            error = "unknown option " + word;
            return OptionsResult::misuse;
        }
        if (!ok) {
            error = "bad value for " + word + ": " + value;
            return OptionsResult::badValue;
        }
    }
    return OptionsResult::ok;
}

// The model's identity comes from the options, and a pace of 0 turns pacing off in
// DeviceModel::write.
std::shared_ptr<DeviceModel> makeModel(const StartOptions& options)
{
    auto model = std::make_shared<DeviceModel>(options.identity);
    model->setPace(std::chrono::microseconds(options.paceUs));
    if (options.pullAt != 0)
        model->pullPlugAtWrite(options.pullAt);
    return model;
}

} // namespace klsim
