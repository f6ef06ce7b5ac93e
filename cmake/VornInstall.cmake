# cmake --install: the VST3 and LV2 bundles and the CLAP module, the same ones ./build.sh copies
# into ~/.vst3, ~/.lv2 and ~/.clap, into the folders Linux hosts search under the prefix:
# <prefix>/lib/vst3, <prefix>/lib/lv2 and <prefix>/lib/clap (/usr/local by default). It installs what the last build made.
set(vorn_artefacts "${CMAKE_BINARY_DIR}/Vorn_artefacts/$<CONFIG>")

install(DIRECTORY "${vorn_artefacts}/VST3/${VORN_PRODUCT_NAME}.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "${vorn_artefacts}/LV2/${VORN_PRODUCT_NAME}.lv2" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(FILES "${vorn_artefacts}/CLAP/${VORN_PRODUCT_NAME}.clap" DESTINATION lib/clap)
