# Brings the Turtle that the framework's LV2 helper writes in line with the LV2 schemas, so the
# bundle validates: run after the helper, on the bundle folder (-DBUNDLE=...). Each edit is a
# no-op on a file it has already seen, so rebuilding is safe.
cmake_minimum_required(VERSION 3.22)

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

# Hosts file a plug-in under its LV2 class (the helper names none). The plug-in carries
# doap:maintainer and doap:release, which describe a doap:Project; the maintainer's mailbox is
# a mailto: address; "lv2:enumeration" is a port property, and the "space" parameter is not a
# port (its scale points already list the choices).
vorn_replace("${BUNDLE}/manifest.ttl" "${tab}a lv2:Plugin ;\n"
    "${tab}a lv2:Plugin , lv2:ReverbPlugin , <http://usefulinc.com/ns/doap#Project> ;\n")
vorn_replace("${BUNDLE}/dsp.ttl" "foaf:mbox <support@" "foaf:mbox <mailto:support@")
vorn_replace("${BUNDLE}/dsp.ttl" "${tab}lv2:portProperty lv2:enumeration ;\n" "")

# The built plug-in links the framework, which is GPL-3.0 only, so it is GPL-3.0 as a whole.
vorn_replace("${BUNDLE}/dsp.ttl" "${tab}doap:description \"Vorn Lo-Fi Convolution Reverb Free Demo\" ;\n${tab}lv2:minorVersion"
    "${tab}doap:description \"Vorn Lo-Fi Convolution Reverb Free Demo\" ;\n${tab}doap:license <http://spdx.org/licenses/GPL-3.0-only> ;\n${tab}lv2:minorVersion")

# The single program has no name of its own, but hosts list presets by their label.
vorn_replace("${BUNDLE}/manifest.ttl" "${tab}rdfs:label \"\" ;\n${tab}state:state" "${tab}rdfs:label \"Default\" ;\n${tab}state:state")

# The helper gives scale points normalised values (0 to 1), while the parameter's range is its
# plain one (the space: 0 to 29), so hosts would label the wrong steps. A stepped parameter's
# k-th point is its minimum plus k.
function(vorn_number_scale_points path)
    file(READ "${path}" rest)
    set(edited "")

    while(TRUE)
        string(FIND "${rest}" "lv2:scalePoint " at)

        if(at EQUAL -1)
            break()
        endif()

        string(SUBSTRING "${rest}" 0 ${at} head)
        string(SUBSTRING "${rest}" ${at} -1 rest)
        string(FIND "${rest}" " .\n" end)
        string(SUBSTRING "${rest}" 0 ${end} points)
        string(SUBSTRING "${rest}" ${end} -1 rest)

        # The minimum of the parameter these points belong to, the last one before them.
        string(FIND "${head}" "lv2:minimum " minimum_at REVERSE)
        string(SUBSTRING "${head}" ${minimum_at} -1 minimum)
        string(REGEX MATCH "^lv2:minimum (-?[0-9]+)[ \t]*[;\n]" whole_number "${minimum}")

        if(whole_number)
            set(value ${CMAKE_MATCH_1})
            set(renumbered "")

            while(TRUE)
                string(FIND "${points}" "rdf:value " value_at)

                if(value_at EQUAL -1)
                    break()
                endif()

                math(EXPR value_at "${value_at} + 10")
                string(SUBSTRING "${points}" 0 ${value_at} before)
                string(SUBSTRING "${points}" ${value_at} -1 points)
                string(FIND "${points}" " ;" value_end)
                string(SUBSTRING "${points}" ${value_end} -1 points)
                string(APPEND renumbered "${before}${value}")
                math(EXPR value "${value} + 1")
            endwhile()

            set(points "${renumbered}${points}")
        endif()

        string(APPEND edited "${head}${points}")
    endwhile()

    string(APPEND edited "${rest}")
    file(READ "${path}" original)

    if(NOT edited STREQUAL original)
        file(WRITE "${path}" "${edited}")
    endif()
endfunction()

vorn_number_scale_points("${BUNDLE}/dsp.ttl")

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
