# The LV2 bundle: the framework's LV2 layer and manifest helper, then our fix-up of the
# manifest it writes. Included where the plug-in targets are made, after them, so the step
# runs after the helper's.
add_custom_command(TARGET Vorn_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:Vorn_LV2>" -P "${CMAKE_CURRENT_LIST_DIR}/FixManifest.cmake"
    VERBATIM)

# Each preset is an LV2 preset in the bundle, listed in the manifest the helper wrote.
vorn_add_presets(Vorn_LV2 --lv2 "$<TARGET_FILE_DIR:Vorn_LV2>" "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb")

# The fix-up runs only when the module is linked, so a change to it links again.
set_property(TARGET Vorn_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/FixManifest.cmake")

# An LV2 bundle is one flat folder: the notices sit beside the Turtle.
vorn_add_notices(Vorn_LV2 "$<TARGET_FILE_DIR:Vorn_LV2>")

# Our entry points, the plug-in's and the UI's, wrap the framework's, which are renamed in
# their own translation unit.
get_target_property(vorn_lv2_wrapper_sources juce::juce_audio_plugin_client_LV2 INTERFACE_SOURCES)

foreach(source IN LISTS vorn_lv2_wrapper_sources)
    if(source MATCHES "juce_audio_plugin_client_LV2\\.cpp$")
        set_source_files_properties("${source}" TARGET_DIRECTORY Vorn_LV2
            PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=frameworkLv2Descriptor;lv2ui_descriptor=frameworkLv2UiDescriptor")
    endif()
endforeach()

# The message thread is the one the VST3 module runs too (builds/shared).
set(vorn_lv2_layer_sources "${CMAKE_CURRENT_LIST_DIR}/Lv2Entry.cpp" "${CMAKE_CURRENT_LIST_DIR}/Lv2UiEntry.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/Lv2Run.cpp" "${CMAKE_CURRENT_LIST_DIR}/Lv2StateCheck.cpp"
    "${PROJECT_SOURCE_DIR}/builds/shared/MessageThread.cpp")
target_sources(Vorn_LV2 PRIVATE ${vorn_lv2_layer_sources})
set_source_files_properties(${vorn_lv2_layer_sources} TARGET_DIRECTORY Vorn_LV2 PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
target_include_directories(Vorn_LV2 SYSTEM PRIVATE "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK/lv2")
