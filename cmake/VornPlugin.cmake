# The plug-in's shared code: processor, engine, editor, looks and the resource bundle, plus
# the identity that every format reports. Format layers add their own pieces in builds/.

set(VORN_PRODUCT_NAME "Vorn Lo-Fi Convolution Reverb Free Demo")

juce_add_plugin(Vorn
    PRODUCT_NAME "${VORN_PRODUCT_NAME}"
    DESCRIPTION "${VORN_PRODUCT_NAME}"
    COMPANY_NAME "Ostrel"
    COMPANY_WEBSITE "https://ostrel.audio"
    COMPANY_EMAIL "support@ostrel.audio"
    COMPANY_COPYRIGHT "Copyright (C) 2026 Ostrel. Free software under the GNU GPL, version 3 or later."
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Ostl
    PLUGIN_CODE Vrnc
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    LV2URI "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"
    FORMATS VST3 LV2 Standalone)

target_sources(Vorn PRIVATE
    processor/PluginProcessor.cpp
    processor/ParameterLayout.cpp
    processor/StatePersistence.cpp
    engine/SpaceLibrary.cpp
    engine/SpaceLoading.cpp
    engine/ConvolutionStage.cpp
    engine/PartitionedConvolution.cpp
    engine/PreDelayFlutter.cpp
    engine/LoFiStage.cpp
    engine/SignalChain.cpp
    editor/PluginEditor.cpp
    lookandfeel/LargeKnobLookAndFeel.cpp
    lookandfeel/OutlineKnobLookAndFeel.cpp
    lookandfeel/RoundedComboBoxLAF.cpp)

target_compile_definitions(Vorn
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        # Debian's framework replaces the LV2 URI given above with the product name unless
        # the plug-in defines it itself.
        JucePlugin_LV2URI="https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        kVstVersionString="VST 3.7.12")

# FFTW does the convolution's transforms. Linked statically (Debian's archive is position
# independent) and kept out of the modules' exports, so users need no FFTW of their own.
find_library(VORN_FFTW3F_STATIC libfftw3f.a REQUIRED)

target_link_libraries(Vorn
    PRIVATE
        "${VORN_FFTW3F_STATIC}"
        -Wl,--exclude-libs,libfftw3f.a
        VornResources
        juce::juce_audio_utils
        juce::juce_dsp
        PkgConfig::VornAudioCodecs
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Our own sources build with warnings on; the framework's headers are not ours to fix.
set_source_files_properties(
    processor/PluginProcessor.cpp processor/ParameterLayout.cpp processor/StatePersistence.cpp
    engine/SpaceLibrary.cpp engine/SpaceLoading.cpp engine/ConvolutionStage.cpp engine/PartitionedConvolution.cpp
    engine/PreDelayFlutter.cpp engine/LoFiStage.cpp engine/SignalChain.cpp
    editor/PluginEditor.cpp
    lookandfeel/LargeKnobLookAndFeel.cpp lookandfeel/OutlineKnobLookAndFeel.cpp lookandfeel/RoundedComboBoxLAF.cpp
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wno-dangling-pointer")
