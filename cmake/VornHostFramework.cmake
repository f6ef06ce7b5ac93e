# A copy of the framework built with VST3 hosting, for the programs that load the built
# plug-in module the way a DAW does (the command-line host and the host tests). They never
# link the plug-in's own code.
add_library(VornHostFramework STATIC)
target_link_libraries(VornHostFramework PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_utils
    juce::juce_recommended_config_flags
    PkgConfig::VornAudioCodecs)
target_compile_definitions(VornHostFramework PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
set_target_properties(VornHostFramework PROPERTIES POSITION_INDEPENDENT_CODE ON)

find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)

# Links a program against the hosting framework, borrowing its include paths and definitions.
function(vorn_link_host_framework target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:VornHostFramework,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:VornHostFramework,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE
        VornHostFramework PkgConfig::VornAudioCodecs PNG::PNG JPEG::JPEG ZLIB::ZLIB ${CMAKE_DL_LIBS})
endfunction()
