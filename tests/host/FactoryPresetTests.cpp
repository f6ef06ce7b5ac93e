// The factory presets as each format ships them, read back through the built modules: every
// VST3 preset file in the bundle, restored through IComponent::setState, and every LV2 preset
// in the bundle, restored through the plug-in's LV2 state interface, hold exactly the values of
// the table they were made from.

#include <juce_audio_processors/juce_audio_processors.h>

#include "FactoryPresetTable.h"
#include "Lv2Hosting.h"
#include "Vst3Hosting.h"

#include <lv2/atom/atom.h>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace
{
using vorn::test::readPresetTable;
using vorn::test::TablePreset;

/** The values a state block holds, in the parameter table's order; NaN where one is missing. */
std::array<double, vorn::parameterTable.size()> valuesOf (const juce::MemoryBlock& state)
{
    std::array<double, vorn::parameterTable.size()> values;
    values.fill (std::nan (""));

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
        for (auto* child : xml->getChildIterator())
            if (const auto row = vorn::parameterIndex (child->getStringAttribute ("id").toRawUTF8()); row >= 0)
                values[(size_t) row] = child->getDoubleAttribute ("value");

    return values;
}

void expectTableValues (const TablePreset& preset, const std::array<double, vorn::parameterTable.size()>& values)
{
    for (size_t row = 0; row < values.size(); ++row)
    {
        const auto& parameter = vorn::parameterTable[row];
        EXPECT_NEAR (values[row], preset.values[row], 1.0e-5 * (parameter.end - parameter.start)) << preset.name << ": " << parameter.id;
    }
}

TEST (FactoryPresets, TheTableHoldsThirtyToFiftyNamedPresetsWithEverySpace)
{
    const auto presets = readPresetTable();
    ASSERT_GE (presets.size(), 30u);
    ASSERT_LE (presets.size(), 50u);

    std::set<int> spaces;

    for (const auto& preset : presets)
        spaces.insert ((int) preset.values[vorn::rowOf (vorn::parameterIds::space)]);

    EXPECT_EQ (spaces.size(), 30u);
}

// Each .vstpreset as a host reads it: the header's class ID and chunk list, and its component
// chunk handed to the component, whose state then holds the table's values.
TEST (FactoryPresets, EveryVST3PresetFileRestoresTheTablesValues)
{
    vorn::test::LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    const auto folder = juce::File (VORN_VST3_MODULE).getParentDirectory().getSiblingFile ("Resources").getChildFile ("Presets");
    const auto presets = readPresetTable();
    ASSERT_FALSE (presets.empty());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.vstpreset"), (int) presets.size());

    vorn::test::ConnectedPlugin plugin (*module.factory);
    ASSERT_NE (plugin.controller, nullptr);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (folder.getChildFile (preset.name + ".vstpreset").loadFileAsData (file));
        ASSERT_GT (file.getSize(), 48u);

        const auto* bytes = static_cast<const char*> (file.getData());
        EXPECT_EQ (std::string (bytes, 4), "VST3");
        EXPECT_EQ (std::string (bytes + 8, 32), "ABCDEF019182FAEB4F73746C56726E63");

        juce::int64 listOffset = 0;
        std::memcpy (&listOffset, bytes + 40, 8);
        ASSERT_LE ((size_t) listOffset + 28, file.getSize());
        ASSERT_EQ (std::string (bytes + listOffset, 4), "List");
        ASSERT_EQ (std::string (bytes + listOffset + 8, 4), "Comp");

        juce::int64 offset = 0, size = 0;
        std::memcpy (&offset, bytes + listOffset + 12, 8);
        std::memcpy (&size, bytes + listOffset + 20, 8);
        ASSERT_LE ((size_t) (offset + size), (size_t) listOffset);

        const std::vector<char> component (bytes + offset, bytes + offset + size);
        vorn::test::MemoryStream toComponent (component), saved;
        ASSERT_EQ (plugin.component->setState (&toComponent), Steinberg::kResultOk);
        ASSERT_EQ (plugin.component->getState (&saved), Steinberg::kResultOk);
        const auto values = valuesOf (juce::MemoryBlock (saved.bytes.data(), saved.bytes.size()));
        expectTableValues (preset, values);
    }
}

// Each LV2 preset as lilv hands it over: the state it holds in presets.ttl, given to the
// plug-in's state interface; the state the plug-in then saves holds the table's values.
TEST (FactoryPresets, EveryLV2PresetRestoresTheTablesValues)
{
    vorn::test::LoadedLv2 module;
    ASSERT_NE (module.descriptor, nullptr);
    vorn::test::HostFeatures features;
    const auto* state = static_cast<const LV2_State_Interface*> (module.descriptor->extension_data (LV2_STATE__interface));
    ASSERT_NE (state, nullptr);

    const auto ttl = juce::File (VORN_LV2_MODULE).getSiblingFile ("presets.ttl").loadFileAsString().toStdString();
    const std::regex entry (
        R"re(a pset:Preset ;\s*lv2:appliesTo <[^>]+> ;\s*rdfs:label "([^"]+)" ;[^\[]*state:state \[\s*<[^>]+:StateString> "([^"]+)")re");
    std::map<juce::String, std::string> stored;

    for (std::sregex_iterator it (ttl.begin(), ttl.end(), entry), end; it != end; ++it)
        stored[juce::String ((*it)[1].str())] = (*it)[2].str();

    const auto presets = readPresetTable();
    ASSERT_EQ (stored.size(), presets.size());

    auto* instance = module.descriptor->instantiate (module.descriptor, 48000.0, "", features.list());
    ASSERT_NE (instance, nullptr);
    const auto stateKey = features.map.map (&features, "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb:StateString");
    const auto stringType = features.map.map (&features, LV2_ATOM__String);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        ASSERT_EQ (stored.count (preset.name), 1u);

        vorn::test::StoredState fromPreset;
        const auto& text = stored[preset.name];
        fromPreset.properties[stateKey] = { { text.begin(), text.end() }, stringType };
        fromPreset.properties[stateKey].value.push_back (0);
        ASSERT_EQ (state->restore (instance, vorn::test::StoredState::retrieve, &fromPreset, 0, nullptr), LV2_STATE_SUCCESS);

        vorn::test::StoredState saved;
        ASSERT_EQ (state->save (instance, vorn::test::StoredState::store, &saved, 0, nullptr), LV2_STATE_SUCCESS);
        ASSERT_EQ (saved.properties.count (stateKey), 1u);

        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (juce::String (saved.properties[stateKey].value.data())));
        expectTableValues (preset, valuesOf (block));
    }

    module.descriptor->cleanup (instance);
}
} // namespace
