# The LV2 bundle: the framework's LV2 layer and manifest helper, then our fix-up of the
# manifest it writes. Included where the plug-in targets are made, after them, so the step
# runs after the helper's.
add_custom_command(TARGET Vorn_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:Vorn_LV2>" -P "${CMAKE_CURRENT_LIST_DIR}/FixManifest.cmake"
    VERBATIM)

# The fix-up runs only when the module is linked, so a change to it links again.
set_property(TARGET Vorn_LV2 APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/FixManifest.cmake")

# An LV2 bundle is one flat folder: the notices sit beside the Turtle.
vorn_add_notices(Vorn_LV2 "$<TARGET_FILE_DIR:Vorn_LV2>")
