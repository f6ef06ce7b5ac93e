#include "Info.h"

#include "PluginHost.h"

#include <iostream>

namespace vorn
{
namespace
{
juce::String row (const juce::String& id, const juce::String& name, const juce::String& range,
                  const juce::String& defaultValue, const juce::String& unit)
{
    return ("  " + id.paddedRight (' ', 10) + name.paddedRight (' ', 10) + range.paddedRight (' ', 14)
            + defaultValue.paddedRight (' ', 9) + unit).trimEnd();
}
} // namespace

void runInfo (const Arguments& arguments)
{
    const HostedPlugin host (arguments.plugin);
    const auto& type = host.description();

    std::cout << type.name << "\n"
              << "  manufacturer  " << type.manufacturerName << "\n"
              << "  version       " << type.version << "\n"
              << "  format        " << type.pluginFormatName << " " << type.category << "\n"
              << "  module        " << type.fileOrIdentifier << "\n"
              << "\n"
              << "Parameters\n"
              << row ("id", "name", "range", "default", "unit") << "\n";

    // Names and defaults come from the module; ranges and units from the tool's table, since
    // a hosted VST3 reports only normalised values.
    for (const auto& info : parameterTable)
    {
        const auto& parameter = host.parameter (info);
        const auto defaultValue = parameter.getDefaultValue();
        const auto defaultText = isSpace (info) ? juce::String (spaceFromNormalised (defaultValue))
                                                : formatValue (toPlain (info, defaultValue));

        std::cout << row (info.id, parameter.getName (64), formatValue (info.start) + " to " + formatValue (info.end),
                          defaultText, info.unit)
                  << "\n";
    }

    const auto names = host.spaceNames();
    std::cout << "\nSpaces\n";

    for (int i = 0; i < names.size(); ++i)
        std::cout << juce::String (i).paddedLeft (' ', 4) << "  " << names[i] << "\n";

    std::cout << std::flush;
}
} // namespace vorn
