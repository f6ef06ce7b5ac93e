; The Windows installer: each format's bundle goes where Windows hosts look for it, and an
; uninstaller registered under Add/Remove Programs takes everything away again.
;
;   makensis -DVERSION=<version> -DNUMBER=x.y.z -DPRODUCT=<name> -DSTAGE=<folder> -DICON=<icon.ico> -DOUTFILE=<setup.exe> installer.nsi
;
; STAGE holds the two bundles, the CLAP module and the text files, ICON is the installer's and the uninstall
; entry's icon (tools/package/make_packages.sh makes both).
; Silent installs: Setup.exe /S [/FORMATS=F[,F...]], F one of VST3, CLAP, AAX (without it, VST3
; and CLAP: AAX only when named); Uninstall.exe /S.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include x64.nsh
!include StrFunc.nsh
!include WordFunc.nsh

${StrLoc}

!define PUBLISHER "Ostrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define AAX_FOLDER "$COMMONFILES64\Avid\Audio\Plug-Ins"
!define CLAP_FOLDER "$COMMONFILES64\CLAP"
; Every user's VST3 presets (C:\ProgramData\VST3 Presets), with the shell's context "all".
!define PRESETS_FOLDER "$APPDATA\VST3 Presets\${PUBLISHER}\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

; The binary version fields take numbers only; the texts give the whole version.
VIProductVersion "${NUMBER}.0"
VIFileVersion "${NUMBER}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}. GNU GPL version 3."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_WELCOME
; The GPL asks for no agreement to use the program: the licence is shown, and read, with "Next".
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_TOP "The program is free software under the GNU General Public License:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You need not accept this licence to use the program. It sets out what you may do when you pass the program on or change it. Click Next to continue."
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; An upgrade replaces the whole bundle, so no file of an older version stays behind in it.
Section "VST3 plug-in" SectionVST3
    RMDir /r "${VST3_FOLDER}\${PRODUCT}.vst3"
    SetOutPath "${VST3_FOLDER}"
    File /r "${STAGE}\${PRODUCT}.vst3"

    ; The factory presets, also where VST3 hosts look for this plug-in's presets.
    RMDir /r "${PRESETS_FOLDER}"
    SetOutPath "${PRESETS_FOLDER}"
    File "${STAGE}\${PRODUCT}.vst3\Contents\Resources\Presets\*.vstpreset"
SectionEnd

; A CLAP plug-in is one file.
Section "CLAP plug-in" SectionCLAP
    SetOutPath "${CLAP_FOLDER}"
    File "${STAGE}\${PRODUCT}.clap"
SectionEnd

; AAX: not ticked unless chosen. It is built on a stand-in for the platform's own layer, for
; testing against AAX's interface; no DAW loads it.
Section /o "AAX plug-in (for testing only)" SectionAAX
    RMDir /r "${AAX_FOLDER}\${PRODUCT}.aaxplugin"
    SetOutPath "${AAX_FOLDER}"
    File /r "${STAGE}\${PRODUCT}.aaxplugin"
SectionEnd

Section "-Uninstaller and notices"
    SetOutPath "$INSTDIR"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\THIRD-PARTY.txt"
    File "${STAGE}\CHANGELOG.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    SectionGetSize ${SectionVST3} $0
    SectionGetSize ${SectionAAX} $1
    SectionGetSize ${SectionCLAP} $5
    ${IfNot} ${SectionIsSelected} ${SectionVST3}
        StrCpy $0 0
    ${EndIf}
    ${IfNot} ${SectionIsSelected} ${SectionAAX}
        StrCpy $1 0
    ${EndIf}
    ${IfNot} ${SectionIsSelected} ${SectionCLAP}
        StrCpy $5 0
    ${EndIf}
    ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
    IntOp $0 $0 + $1
    IntOp $0 $0 + $2
    IntOp $0 $0 + $5

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://ostrel.audio"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Ticks a format's section if /FORMATS= names it ($2, in commas) and unticks it if not, and takes
; the name out of what is left to check ($5).
!macro PickFormat NAME SECTION
    ${StrLoc} $3 $2 ",${NAME}," ">"
    ${If} $3 == ""
        !insertmacro UnselectSection ${SECTION}
    ${Else}
        !insertmacro SelectSection ${SECTION}
    ${EndIf}
    ${WordReplace} $5 ",${NAME}," "," "+" $5
!macroend

LangString DescVST3 ${LANG_ENGLISH} "The VST3 plug-in and its factory presets, for every VST3 host: most DAWs on Windows."
LangString DescCLAP ${LANG_ENGLISH} "The CLAP plug-in, for hosts that load CLAP (Bitwig Studio, REAPER and others)."
LangString DescAAX ${LANG_ENGLISH} "For testing only: an AAX module built on a stand-in for the platform's own layer, which no DAW loads. Leave it unticked unless you test AAX hosting."

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionVST3} $(DescVST3)
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionCLAP} $(DescCLAP)
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionAAX} $(DescAAX)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    SetShellVarContext all
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64

    ; /FORMATS= picks the formats of a silent install; without it, those ticked at first.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/FORMATS=" $1
    ${IfNot} ${Errors}
        StrCpy $2 ",$1,"
        StrCpy $5 $2 ; what is left once each format named is taken out
        !insertmacro PickFormat VST3 ${SectionVST3}
        !insertmacro PickFormat CLAP ${SectionCLAP}
        !insertmacro PickFormat AAX ${SectionAAX}
        ${WordReplace} $5 "," "" "+" $5
        ${If} $5 != ""
        ${OrIf} $1 == ""
            MessageBox MB_ICONSTOP "Unknown /FORMATS=$1: give VST3, CLAP or AAX, or several joined by commas." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "Uninstall"
    RMDir /r "${VST3_FOLDER}\${PRODUCT}.vst3"
    RMDir /r "${AAX_FOLDER}\${PRODUCT}.aaxplugin"
    Delete "${CLAP_FOLDER}\${PRODUCT}.clap"
    RMDir /r "${PRESETS_FOLDER}"
    RMDir "$APPDATA\VST3 Presets\${PUBLISHER}"
    RMDir "$APPDATA\VST3 Presets"
    ; The format folders go only if nothing else is in them: other plug-ins live there too.
    RMDir "${VST3_FOLDER}"
    RMDir "${AAX_FOLDER}"
    RMDir "${CLAP_FOLDER}"
    RMDir "$COMMONFILES64\Avid\Audio"
    RMDir "$COMMONFILES64\Avid"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY.txt"
    Delete "$INSTDIR\CHANGELOG.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
