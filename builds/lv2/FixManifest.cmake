# Brings the Turtle that the framework's LV2 helper writes in line with the LV2 schemas, so the
# bundle validates: run after the helper, on the bundle folder (-DBUNDLE=...). Each edit is a
# no-op on a file it has already seen, so rebuilding is safe.

# One replacement per call: Turtle is full of ";", which a CMake list would split on.
function(vorn_replace path from to)
    file(READ "${path}" text)
    string(REPLACE "${from}" "${to}" edited "${text}")

    if(NOT edited STREQUAL text)
        file(WRITE "${path}" "${edited}")
    endif()
endfunction()

set(tab "\t")
set(uri "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb")

# The plug-in carries doap:maintainer and doap:release, which describe a doap:Project; the
# maintainer's mailbox is a mailto: address; "lv2:enumeration" is a port property, and the
# "space" parameter is not a port (its scale points already list the choices).
vorn_replace("${BUNDLE}/manifest.ttl" "${tab}a lv2:Plugin ;\n" "${tab}a lv2:Plugin , <http://usefulinc.com/ns/doap#Project> ;\n")
vorn_replace("${BUNDLE}/dsp.ttl" "foaf:mbox <support@" "foaf:mbox <mailto:support@")
vorn_replace("${BUNDLE}/dsp.ttl" "${tab}lv2:portProperty lv2:enumeration ;\n" "")

# Presets store the program under a property the bundle must declare.
file(READ "${BUNDLE}/dsp.ttl" dsp)
if(NOT dsp MATCHES ":Program>\n${tab}a rdf:Property")
    file(APPEND "${BUNDLE}/dsp.ttl"
        "\n<${uri}:Program>\n${tab}a rdf:Property ;\n${tab}rdfs:label \"Program\" ;\n${tab}rdfs:range xsd:int .\n")
endif()

# The resize feature is a feature, not extension data, and the options interface is extension
# data, not a feature.
vorn_replace("${BUNDLE}/ui.ttl"
    "${tab}${tab}opts:interface ,\n${tab}${tab}ui:noUserResize ,\n${tab}${tab}ui:resize ;"
    "${tab}${tab}opts:interface ,\n${tab}${tab}ui:resize ;")
vorn_replace("${BUNDLE}/ui.ttl"
    "${tab}${tab}ui:noUserResize ,\n${tab}${tab}opts:interface ,\n"
    "${tab}${tab}ui:noUserResize ,\n")
