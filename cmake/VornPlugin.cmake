# The plug-in's shared code: processor, engine, editor, looks and the resource bundle, plus
# the identity that every format reports. Format layers add their own pieces in builds/.

set(VORN_PRODUCT_NAME "Vorn Lo-Fi Convolution Reverb Free Demo")
set(VORN_COPYRIGHT "Copyright (C) 2026 Ostrel. Free software under the GNU GPL version 3.")

if(WIN32)
    set(vorn_formats VST3)
else()
    set(vorn_formats VST3 LV2 Standalone)
endif()

juce_add_plugin(Vorn
    PRODUCT_NAME "${VORN_PRODUCT_NAME}"
    DESCRIPTION "${VORN_PRODUCT_NAME}"
    COMPANY_NAME "Ostrel"
    COMPANY_WEBSITE "https://ostrel.audio"
    COMPANY_EMAIL "support@ostrel.audio"
    COMPANY_COPYRIGHT "${VORN_COPYRIGHT}"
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
    FORMATS ${vorn_formats})

set(vorn_sources
    processor/PluginProcessor.cpp
    processor/ParameterLayout.cpp
    processor/StatePersistence.cpp
    engine/SpaceLibrary.cpp
    engine/ResponseBuilder.cpp
    engine/Resampler.cpp
    engine/FftwPlanner.cpp
    engine/Engine.cpp
    engine/SpaceLoader.cpp
    engine/ResponseCache.cpp
    engine/ConvolutionStage.cpp
    engine/PartitionedConvolution.cpp
    engine/LevelPlan.cpp
    engine/UnitSchedule.cpp
    engine/SpectralHistory.cpp
    engine/OutputRing.cpp
    engine/CatchUp.cpp
    engine/ConvolutionResponse.cpp
    engine/SplitTransform.cpp
    engine/Wakeup.cpp
    engine/PreDelayFlutter.cpp
    engine/LoFiStage.cpp
    engine/SignalChain.cpp
    editor/PluginEditor.cpp
    editor/PolledAttachments.cpp
    editor/ScaledArt.cpp
    editor/WindowFace.cpp
    lookandfeel/LargeKnobLookAndFeel.cpp
    lookandfeel/OutlineKnobLookAndFeel.cpp
    lookandfeel/RoundedComboBoxLookAndFeel.cpp)

target_sources(Vorn PRIVATE ${vorn_sources})

# Our own sources build with warnings on; the framework's headers are not ours to fix.
set_source_files_properties(${vorn_sources} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wno-dangling-pointer")

target_compile_definitions(Vorn
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        # Debian's framework replaces the LV2 URI given above with the product name unless
        # the plug-in defines it itself.
        JucePlugin_LV2URI="https://ostrel.audio/plugins/vorn-lofi-convolution-reverb"
        kVstVersionString="VST 3.7.12")

# FFTW does the convolution's transforms, linked statically so users need no FFTW of their
# own. On Linux it comes from Debian's archive (position independent) and is kept out of the
# modules' exports; on Windows it is cross-built with the image codecs, and FLAC and Ogg
# Vorbis, which the plug-in never reads, are left out.
if(WIN32)
    target_compile_definitions(Vorn PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
    set(vorn_platform_libraries Vorn::fftw3f Vorn::png16 Vorn::jpeg)
else()
    find_library(VORN_FFTW3F_STATIC libfftw3f.a REQUIRED)
    set(vorn_platform_libraries "${VORN_FFTW3F_STATIC}" -Wl,--exclude-libs,libfftw3f.a PkgConfig::VornAudioCodecs)
endif()

target_link_libraries(Vorn
    PRIVATE
        ${vorn_platform_libraries}
        VornResources
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Gives a Windows module the plug-in's version resource.
function(vorn_add_version_resource target module_file_name)
    set(vorn_module_file_name "${module_file_name}")
    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_VersionInfo.rc")
    configure_file("${PROJECT_SOURCE_DIR}/resources/windows/VersionInfo.rc.in" "${rc_file}" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")
endfunction()

# The licence and the third-party notices travel inside every bundle, where whoever passes the
# bundle on finds them beside the module.
set(VORN_NOTICE_FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/THIRD-PARTY.md")

function(vorn_add_notices target folder)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy ${VORN_NOTICE_FILES} "${folder}"
        VERBATIM)

    # A post-build step runs only when the module is linked, so a changed notice links again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VORN_NOTICE_FILES})
endfunction()

# The VST3 module sits in Contents/<architecture>/; its notices go to Contents/Resources.
vorn_add_notices(Vorn_VST3 "$<TARGET_FILE_DIR:Vorn_VST3>/../Resources")

# The factory presets: one table, made into each format's own files when its module is linked
# (tools/presets/make_presets.py checks every value against the parameter table).
set(VORN_PRESET_TABLE "${PROJECT_SOURCE_DIR}/resources/presets/factory.csv")
set(VORN_PRESET_SCRIPT "${PROJECT_SOURCE_DIR}/tools/presets/make_presets.py")

function(vorn_add_presets target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND /usr/bin/python3 "${VORN_PRESET_SCRIPT}" "${VORN_PRESET_TABLE}" ${ARGN}
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VORN_PRESET_TABLE}" "${VORN_PRESET_SCRIPT}")
endfunction()

# VST3 hosts read a bundle's own presets from Contents/Resources/Presets.
vorn_add_presets(Vorn_VST3 --vst3 "$<TARGET_FILE_DIR:Vorn_VST3>/../Resources/Presets")
