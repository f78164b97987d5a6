; The Windows installer: Thudmore.dll into a VST 2 folder (Common Files\VST2
; unless the user picks another), the bundle Thudmore.vst3 into Common
; Files\VST3 and Thudmore.clap into Common Files\CLAP, any of them (a
; components page; /FORMATS= in silent mode), an uninstaller and README.txt,
; and an entry in Windows' list of programs.
; Built by packaging/release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; STAGE holds the Thudmore.dll, Thudmore.vst3 bundle and Thudmore.clap to install, README.txt
; and LICENSE.txt; uninstall.nsi, beside this file, is made into Uninstall.exe
; on the way.
;
; A 64-bit installer for a 64-bit plug-in: 32-bit Windows refuses to start it,
; and it sees the 64-bit Program Files and registry without redirection.
;
; Nothing is half done: a file that cannot be written stops the install with
; exit code 2 and the system as it was (every plug-in file replaced or removed
; is copied aside first and put back; the entry is written last), and the
; uninstaller keeps the entry, and every plug-in, while any is held.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
!include WordFunc.nsh
${StrStr}

!include "${__FILEDIR__}/entry.nsh"
; The uninstaller's own folder: not the plug-in folder, which hosts scan.
!define APPDIR "$PROGRAMFILES64\Thudmore"
; The uninstaller proper; Uninstall.exe runs it and waits (uninstall.nsi).
!define CORE "uninstall-core.exe"
; What each format asks of the disk, in KB as the pages show it: the
; sections hold no File of their own (the one -Install section writes
; everything in order), so their sizes are set from these in .onInit.
!tempfile SIZES
!system 'stat -c "!define DLL_BYTES %s" "${STAGE}/Thudmore.dll" >"${SIZES}"' = 0
!system 'stat -c "!define VST3_BYTES %s" "${STAGE}/Thudmore.vst3/Contents/x86_64-win/Thudmore.vst3" >>"${SIZES}"' = 0
!system 'stat -c "!define CLAP_BYTES %s" "${STAGE}/Thudmore.clap" >>"${SIZES}"' = 0
!include "${SIZES}"
!delfile "${SIZES}"
!define /math DLL_KB ${DLL_BYTES} + 1023
!define /redef /math DLL_KB ${DLL_KB} / 1024
!define /math VST3_KB ${VST3_BYTES} + 1023
!define /redef /math VST3_KB ${VST3_KB} / 1024
!define /math CLAP_KB ${CLAP_BYTES} + 1023
!define /redef /math CLAP_KB ${CLAP_KB} / 1024
!searchparse "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "."
; The VST 3 folder every VST 3 host scans, and the module in its bundle.
!define VST3DIR "$COMMONFILES64\VST3"
!define BUNDLE "Thudmore.vst3"
!define ARCH "Contents\x86_64-win"
; The folder every CLAP host scans, and the plug-in file in it.
!define CLAPDIR "$COMMONFILES64\CLAP"
!define CLAPFILE "Thudmore.clap"
; Thudmore's own icon, drawn by icon.sh, for Setup, the uninstaller and the entry.
!tempfile ICON
!system '"${__FILEDIR__}/icon.sh" >"${ICON}"' = 0
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!tempfile WRAPPER
!makensis '-V2 "-DOUTFILE=${WRAPPER}" "-DCORE=${CORE}" "-DICON=${ICON}" "${__FILEDIR__}/uninstall.nsi"' = 0
; A DLL that cannot be replaced or removed is nearly always loaded by a host.
!define IN_USE "is in use: close your music program, then choose Retry."

Name "Thudmore ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$COMMONFILES64\VST2"
BrandingText "Thudmore ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Thudmore"
VIAddVersionKey /LANG=1033 CompanyName "Orvelle"
VIAddVersionKey /LANG=1033 FileDescription "Thudmore ${VERSION} setup"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 LegalCopyright "Copyright (c) 2026 Orvelle"

; The installer: the highest folder this run makes on the way to $INSTDIR
; and to the bundle, where the earlier install put each plug-in and the
; folders it made, what the finish page says. For each plug-in file this run
; writes or removes, "new" (it wrote one where there was none) or "saved" (the
; file that was there is in $PLUGINSDIR, to be put back). The uninstaller: its
; own folder, and where the plug-ins are.
Var Created
Var Created3
Var OldDir
Var OldCreated
Var OldVst3
Var OldCreated3
Var CreatedC
Var OldClap
Var OldCreatedC
Var ClapState
Var ClapDir
Var Placed
Var DllState
Var OldDllState
Var Vst3State
Var AppDir
Var PluginDir
Var Vst3Dir
Var UnText
Var UnLocation

; Texts on pages are dialog labels, where & marks a shortcut key: && shows one.
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "Thudmore ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Setup will install Thudmore, the stereo thickener, as a VST 3, a CLAP and a VST 2 plug-in for 64-bit hosts.$\r$\n$\r$\nClose your music program before you go on: while a host has Thudmore loaded, Windows will not let Setup replace it.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_LICENSEPAGE_TEXT_TOP "Thudmore is free software under the MIT License:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Use it in any music and share it with anyone; the licence asks only that it keeps this notice."
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!define MUI_COMPONENTSPAGE_TEXT_TOP "Thudmore comes in three formats. VST 3 and CLAP give every Thudmore in a session its own settings; VST 2 is for hosts without either, and all its Thudmores share one setting. Install all three unless you know which your host needs."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Formats to install:"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW NextOrInstall
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWithoutVst2
!define MUI_PAGE_HEADER_TEXT "VST 2 plug-in folder"
!define MUI_PAGE_HEADER_SUBTEXT "Choose the folder your host scans for VST 2 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will put Thudmore.dll, the plug-in, in the folder below. Most hosts look for VST 2 plug-ins in Common Files\VST2; if yours scans another folder, choose that one instead."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Thudmore is installed"
!define MUI_FINISHPAGE_TEXT "$Placed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_SHOWREADME "${APPDIR}\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (how to use Thudmore)"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW RoomForTheText
!insertmacro MUI_PAGE_FINISH
; What this install holds, set in un.onInit: the page names only those.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$UnText"
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "$UnLocation"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The formats, all chosen unless the command line or the page says
; otherwise; the recommended ones first. (Another format is one more section
; here, with its description, size and /FORMATS= name.)
Section "VST 3 plug-in (Thudmore.vst3)" SecVst3
SectionEnd
Section "CLAP plug-in (Thudmore.clap)" SecClap
SectionEnd
Section "VST 2 plug-in (Thudmore.dll)" SecVst2
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
!insertmacro MUI_DESCRIPTION_TEXT ${SecVst3} "Every Thudmore has its own settings, saved with the session. Into Common Files\VST3, where every VST 3 host looks."
!insertmacro MUI_DESCRIPTION_TEXT ${SecClap} "Every Thudmore has its own settings, saved with the session. Into Common Files\CLAP, where every CLAP host looks."
!insertmacro MUI_DESCRIPTION_TEXT ${SecVst2} "For hosts without VST 3 or CLAP; all its Thudmores share one setting. Into the folder you choose next."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function SkipWithoutVst2
    ${IfNot} ${SectionIsSelected} ${SecVst2}
        Abort
    ${EndIf}
FunctionEnd

; Without VST 2 the folder page is skipped, so the components page's button
; installs: it says so.
Function NextOrInstall
    GetDlgItem $R0 $HWNDPARENT 1
    ${If} ${SectionIsSelected} ${SecVst2}
        SendMessage $R0 ${WM_SETTEXT} 0 "STR:$(^NextBtn)"
    ${Else}
        SendMessage $R0 ${WM_SETTEXT} 0 "STR:$(^InstallBtn)"
    ${EndIf}
FunctionEnd

; On with a format chosen only.
Function .onSelChange
    GetDlgItem $R0 $HWNDPARENT 1
    ${If} ${SectionIsSelected} ${SecVst2}
    ${OrIf} ${SectionIsSelected} ${SecVst3}
    ${OrIf} ${SectionIsSelected} ${SecClap}
        EnableWindow $R0 1
    ${Else}
        EnableWindow $R0 0
    ${EndIf}
    Call NextOrInstall
FunctionEnd

; The finish text gets the room down to the check box, which goes to the
; page's foot: the text below the box would cut the text's last lines off.
Function RoomForTheText
    ; Dialog units to pixels: left, top, right, bottom.
    System::Call '*(i 120, i 45, i 315, i 176, i 120, i 180, i 315, i 190) p .r0'
    System::Call 'user32::MapDialogRect(p $mui.FinishPage, p r0)'
    IntPtrOp $1 $0 + 16
    System::Call 'user32::MapDialogRect(p $mui.FinishPage, p r1)'
    System::Call '*$0(i .r2, i .r3, i .r4, i .r5, i .r6, i .r7, i .r8, i .r9)'
    System::Free $0
    IntOp $4 $4 - $2
    IntOp $5 $5 - $3
    IntOp $8 $8 - $6
    IntOp $9 $9 - $7
    System::Call 'user32::SetWindowPos(p $mui.FinishPage.Text, p 0, i r2, i r3, i r4, i r5, i 4)'
    System::Call 'user32::SetWindowPos(p $mui.FinishPage.ShowReadme, p 0, i r6, i r7, i r8, i r9, i 4)'
FunctionEnd

; PickFormat NAME SECTION: with /FORMATS= ($R1), the section stays chosen
; when NAME is in the list ($R2 counts those), and is unticked otherwise.
!macro PickFormat name section
    ${StrStr} $R3 ",$R1," ",${name},"
    ${If} $R3 == ""
        !insertmacro UnselectSection ${section}
    ${Else}
        IntOp $R2 $R2 + 1
    ${EndIf}
!macroend

Function .onInit
    SetRegView 64
    Call SetSizes
    ; /FORMATS= picks the formats (the page's ticks, without it all): vst2,
    ; vst3, clap, or several joined by commas (vst3,clap); a value that names
    ; anything else, or one twice, is refused, not guessed. Each name is four
    ; letters, so a list of N of them, each found between commas, is exactly
    ; 5 N - 1 long.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/FORMATS=" $R1
    ${IfNot} ${Errors}
        StrCpy $R2 0
        !insertmacro PickFormat vst2 ${SecVst2}
        !insertmacro PickFormat vst3 ${SecVst3}
        !insertmacro PickFormat clap ${SecClap}
        StrLen $R3 $R1
        IntOp $R2 $R2 * 5
        IntOp $R2 $R2 - 1
        ${If} $R2 < 4
        ${OrIf} $R2 != $R3
            MessageBox MB_OK|MB_ICONSTOP "/FORMATS= takes vst2, vst3 or clap, or several joined by commas (vst3,clap), not '$R1'." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
    ; /D= takes the rest of the command line, so a switch after it would be
    ; part of the folder (no Windows path holds " /"), and a /S there would
    ; not count: refused, silently when /S is anywhere on the line.
    System::Call 'kernel32::GetCommandLine() t .R0'
    ${StrStr} $R1 $R0 " /D="
    StrCpy $R2 $R1 "" 4
    ${StrStr} $R2 $R2 " /"
    ${If} $R2 != ""
        ${StrStr} $R3 "$R0 " " /S "
        ${If} $R3 != ""
            SetSilent silent
        ${EndIf}
        MessageBox MB_OK|MB_ICONSTOP "/D= must come last on the command line: '$R1'." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; Never over a newer version unasked: silently only with /ALLOWDOWNGRADE.
    ReadRegStr $R3 HKLM "${KEY}" DisplayVersion
    ${If} $R3 != ""
        ${VersionCompare} $R3 "${VERSION}" $R4
        ClearErrors
        ${GetOptions} $R0 "/ALLOWDOWNGRADE" $R5
        ${If} $R4 == 1
        ${AndIf} ${Errors}
            ${If} ${Silent}
                MessageBox MB_OK|MB_ICONSTOP "Thudmore $R3, newer than ${VERSION}, is installed: nothing was changed. Add /ALLOWDOWNGRADE to install ${VERSION} over it." /SD IDOK
                SetErrorLevel 2
                Quit
            ${EndIf}
            MessageBox MB_YESNO|MB_ICONQUESTION "Thudmore $R3 is installed, newer than this ${VERSION}. Replace it with ${VERSION}?" IDYES downgrade
            SetErrorLevel 1
            Quit
            downgrade:
        ${EndIf}
    ${EndIf}
    ; NSIS drops a /D= folder that cannot be made (its parent a file, say)
    ; for the default without a word: take it from the command line then, so
    ; the install fails there instead of succeeding somewhere else.
    ${If} $R1 != ""
        ${If} $INSTDIR == "$COMMONFILES64\VST2"
            StrCpy $INSTDIR $R1 "" 4
        ${EndIf}
        Return
    ${EndIf}
    ; An update goes where the last install went, unless the user says otherwise.
    Call OldVst2Folder
    Pop $0
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

; Where the earlier install put the VST 2 plug-in, or nothing: 1.2.0 and
; before kept it in InstallLocation, which is now the uninstaller's folder.
Function OldVst2Folder
    ReadRegStr $R9 HKLM "${KEY}" VST2Location
    ${If} $R9 == ""
        ReadRegStr $R9 HKLM "${KEY}" InstallLocation
        ${If} $R9 == "${APPDIR}"
            StrCpy $R9 ""
        ${EndIf}
    ${EndIf}
    Push $R9
FunctionEnd

; RemoveFolders FOLDER CREATED: the folders an install made (CREATED, the
; highest of them, and those below it on the way to FOLDER), if empty now.
!macro RemoveFolders folder created
    ${If} ${created} != ""
        StrCpy $R1 "${folder}"
        ${Do}
            RMDir "$R1"
            ${If} $R1 == ${created}
                ${ExitDo}
            ${EndIf}
            ${GetParent} "$R1" $R1
        ${LoopUntil} $R1 == ""
    ${EndIf}
!macroend

; HighestNew FOLDER VAR: the highest folder on the way to FOLDER that is not
; there yet, or empty.
!macro HighestNew folder var
    StrCpy ${var} ""
    StrCpy $R1 "${folder}"
    ${DoUntil} ${FileExists} "$R1\*.*"
        StrCpy ${var} $R1
        ${GetParent} "$R1" $R1
    ${LoopUntil} $R1 == ""
!macroend

; Save FILE SLOT FAIL: a copy of FILE in $PLUGINSDIR, to put back if the run
; fails; FAIL, the failure's macro, if it cannot be made.
!macro Save file slot fail
    System::Call 'kernel32::CopyFileW(w "${file}", w "$PLUGINSDIR\${slot}", i 0) i .R9'
    ${If} $R9 == 0
        MessageBox MB_OK|MB_ICONSTOP "Cannot read ${file}." /SD IDOK
        !insertmacro ${fail}
    ${EndIf}
!macroend
; PutBack STATE FILE SLOT: FILE as it was before this run.
!macro PutBack state file slot
    ${If} ${state} == new
        Delete "${file}"
    ${ElseIf} ${state} == saved
        System::Call 'kernel32::CopyFileW(w "$PLUGINSDIR\${slot}", w "${file}", i 0) i .R9'
    ${EndIf}
!macroend

; What this run wrote, out again, and what it replaced or removed, back: an
; earlier install's files stay as they were.
Function RollBack
    ; Out of $INSTDIR, which cannot go while it is the current folder.
    SetOutPath "$TEMP"
    Delete "${APPDIR}\Uninstall.exe.new"
    Delete "${APPDIR}\${CORE}.new"
    Delete "${APPDIR}\README.txt.new"
    RMDir "${APPDIR}"
    !insertmacro PutBack $DllState "$INSTDIR\Thudmore.dll" vst2
    !insertmacro PutBack $OldDllState "$OldDir\Thudmore.dll" vst2-old
    !insertmacro PutBack $Vst3State "${VST3DIR}\${BUNDLE}\${ARCH}\${BUNDLE}" vst3
    !insertmacro RemoveFolders $INSTDIR $Created
    !insertmacro RemoveFolders "${VST3DIR}\${BUNDLE}\${ARCH}" $Created3
    !insertmacro PutBack $ClapState "${CLAPDIR}\${CLAPFILE}" clap
    !insertmacro RemoveFolders "${CLAPDIR}" $CreatedC
FunctionEnd

!macro Fail
    Call RollBack
    SetErrorLevel 2
    Abort
!macroend

; MakeFolder FOLDER: made, or the install stops.
!macro MakeFolder folder
    CreateDirectory "${folder}"
    ${IfNot} ${FileExists} "${folder}\*.*"
        MessageBox MB_OK|MB_ICONSTOP "Setup cannot make the folder ${folder}: it may be read-only, or a file may have its name. Choose another folder." /SD IDOK
        !insertmacro Fail
    ${EndIf}
!macroend

; WritePlugin DIR NAME SOURCE SLOT STATE LABEL HINT: the plug-in file in place,
; what was there saved first. "try": a file that cannot be opened sets the
; error flag instead of asking Abort, Retry or Ignore.
!macro WritePlugin dir name source slot state label hint
    SetOutPath "${dir}"
    StrCpy $R8 new
    ${If} ${FileExists} "${dir}\${name}"
        !insertmacro Save "${dir}\${name}" ${slot} Fail
        StrCpy $R8 saved
    ${EndIf}
    SetOverwrite try
    ${label}:
    ClearErrors
    File "/oname=${name}" "${source}"
    ${If} ${Errors}
        ${If} $R8 == new
            MessageBox MB_OK|MB_ICONSTOP "Setup cannot write ${dir}\${name}: the folder may be read-only.${hint}" /SD IDOK
        ${Else}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${name} ${IN_USE}$\r$\n$\r$\n${dir}\${name}" /SD IDCANCEL IDRETRY ${label}
        ${EndIf}
        !insertmacro Fail
    ${EndIf}
    StrCpy ${state} $R8
!macroend

; RemovePlugin FILE NAME SLOT STATE LABEL FAIL: a plug-in file that is there,
; gone, saved first.
!macro RemovePlugin file name slot state label fail
    !insertmacro Save "${file}" ${slot} ${fail}
    ${label}:
    Delete "${file}"
    ${If} ${FileExists} "${file}"
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${name} ${IN_USE}$\r$\n$\r$\n${file}" /SD IDCANCEL IDRETRY ${label}
        !insertmacro ${fail}
    ${EndIf}
    StrCpy ${state} saved
!macroend

Section "-Install" SecCommon
    SetRegView 64
    InitPluginsDir
    ; What an earlier install left: where each plug-in went, and the folders it made.
    Call OldVst2Folder
    Pop $OldDir
    ReadRegStr $OldCreated HKLM "${KEY}" CreatedFolder
    ReadRegStr $OldVst3 HKLM "${KEY}" VST3Location
    ReadRegStr $OldCreated3 HKLM "${KEY}" VST3CreatedFolder
    ReadRegStr $OldClap HKLM "${KEY}" ClapLocation
    ReadRegStr $OldCreatedC HKLM "${KEY}" ClapCreatedFolder
    StrCpy $ClapState ""
    StrCpy $CreatedC ""
    StrCpy $DllState ""
    StrCpy $OldDllState ""
    StrCpy $Vst3State ""
    StrCpy $Created ""
    StrCpy $Created3 ""
    StrCpy $Placed ""

    ${If} ${SectionIsSelected} ${SecVst2}
        !insertmacro HighestNew $INSTDIR $Created
        !insertmacro MakeFolder "$INSTDIR"
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecVst3}
        ; The bundle's folders are Thudmore's own: they go with the module.
        !insertmacro HighestNew "${VST3DIR}" $Created3
        ${If} $Created3 == ""
            StrCpy $Created3 "${VST3DIR}\${BUNDLE}"
        ${EndIf}
        !insertmacro MakeFolder "${VST3DIR}\${BUNDLE}\${ARCH}"
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecClap}
        !insertmacro HighestNew "${CLAPDIR}" $CreatedC
        !insertmacro MakeFolder "${CLAPDIR}"
    ${EndIf}
    !insertmacro MakeFolder "${APPDIR}"

    ; The uninstaller and README under names of their own until the plug-ins are in place.
    ClearErrors
    WriteUninstaller "${APPDIR}\${CORE}.new"
    SetOutPath "${APPDIR}"
    ; Made just now: its time would differ from build to build.
    SetDateSave off
    File "/oname=Uninstall.exe.new" "${WRAPPER}"
    SetDateSave on
    File "/oname=README.txt.new" "${STAGE}\README.txt"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Setup cannot write in ${APPDIR}." /SD IDOK
        !insertmacro Fail
    ${EndIf}

    ${If} ${SectionIsSelected} ${SecVst2}
        !insertmacro WritePlugin "$INSTDIR" Thudmore.dll "${STAGE}\Thudmore.dll" vst2 $DllState write_dll \
            " Choose another folder."
        StrCpy $Placed "Thudmore.dll, the VST 2 plug-in, is in $INSTDIR.$\r$\n"
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecVst3}
        !insertmacro WritePlugin "${VST3DIR}\${BUNDLE}\${ARCH}" "${BUNDLE}" \
            "${STAGE}\${BUNDLE}\${ARCH}\${BUNDLE}" vst3 $Vst3State write_vst3 ""
        StrCpy $R6 "Thudmore.vst3, the VST 3 plug-in, is in ${VST3DIR}.$\r$\n"
        StrCpy $Placed "$Placed$R6"
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecClap}
        !insertmacro WritePlugin "${CLAPDIR}" "${CLAPFILE}" "${STAGE}\${CLAPFILE}" clap $ClapState \
            write_clap ""
        StrCpy $R6 "Thudmore.clap, the CLAP plug-in, is in ${CLAPDIR}.$\r$\n"
        StrCpy $Placed "$Placed$R6"
    ${EndIf}
    StrCpy $R6 "$\r$\nStart your host, or let it scan its plug-in folders again, and Thudmore appears among the effects.$\r$\n$\r$\nTo remove it, use Apps && features (Add or Remove Programs)."
    StrCpy $Placed "$Placed$R6"

    ; Moved, or no longer chosen: hosts must not find two copies, or one
    ; that is not on record.
    ${If} $OldDir != ""
    ${AndIf} ${FileExists} "$OldDir\Thudmore.dll"
        ${If} $OldDir != $INSTDIR
        ${OrIfNot} ${SectionIsSelected} ${SecVst2}
            !insertmacro RemovePlugin "$OldDir\Thudmore.dll" Thudmore.dll vst2-old $OldDllState \
                remove_old_dll Fail
        ${EndIf}
    ${EndIf}
    ${If} $OldVst3 != ""
    ${AndIfNot} ${SectionIsSelected} ${SecVst3}
    ${AndIf} ${FileExists} "$OldVst3\${BUNDLE}\${ARCH}\${BUNDLE}"
        !insertmacro RemovePlugin "$OldVst3\${BUNDLE}\${ARCH}\${BUNDLE}" "${BUNDLE}" vst3 $Vst3State \
            remove_old_vst3 Fail
    ${EndIf}
    ${If} $OldClap != ""
    ${AndIfNot} ${SectionIsSelected} ${SecClap}
    ${AndIf} ${FileExists} "$OldClap\${CLAPFILE}"
        !insertmacro RemovePlugin "$OldClap\${CLAPFILE}" "${CLAPFILE}" clap $ClapState remove_old_clap Fail
    ${EndIf}

    ; Nothing can fail from here on.
    ${If} $OldDllState == saved
        !insertmacro RemoveFolders $OldDir $OldCreated
    ${EndIf}
    ${If} $OldVst3 != ""
    ${AndIfNot} ${SectionIsSelected} ${SecVst3}
        !insertmacro RemoveFolders "$OldVst3\${BUNDLE}\${ARCH}" $OldCreated3
    ${EndIf}
    ${If} $OldClap != ""
    ${AndIfNot} ${SectionIsSelected} ${SecClap}
        !insertmacro RemoveFolders "$OldClap" $OldCreatedC
    ${EndIf}
    Delete "${APPDIR}\Uninstall.exe"
    Rename "${APPDIR}\Uninstall.exe.new" "${APPDIR}\Uninstall.exe"
    Delete "${APPDIR}\${CORE}"
    Rename "${APPDIR}\${CORE}.new" "${APPDIR}\${CORE}"
    Delete "${APPDIR}\README.txt"
    Rename "${APPDIR}\README.txt.new" "${APPDIR}\README.txt"

    ; The folders to remove with each plug-in: an update in place keeps the first install's.
    ${If} $OldDir == $INSTDIR
        StrCpy $Created $OldCreated
    ${EndIf}
    ${If} $OldVst3 != ""
    ${AndIf} ${SectionIsSelected} ${SecVst3}
        StrCpy $Created3 $OldCreated3
    ${EndIf}
    ${If} $OldClap != ""
    ${AndIf} ${SectionIsSelected} ${SecClap}
        StrCpy $CreatedC $OldCreatedC
    ${EndIf}
    WriteRegStr HKLM "${KEY}" DisplayName "Thudmore"
    WriteRegStr HKLM "${KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${KEY}" DisplayIcon '"${APPDIR}\Uninstall.exe",0'
    WriteRegStr HKLM "${KEY}" Publisher "Orvelle"
    WriteRegStr HKLM "${KEY}" InstallLocation "${APPDIR}"
    WriteRegDWORD HKLM "${KEY}" VersionMajor ${VERSION_MAJOR}
    WriteRegDWORD HKLM "${KEY}" VersionMinor ${VERSION_MINOR}
    ${GetTime} "" "L" $4 $5 $6 $7 $8 $9 $R6
    WriteRegStr HKLM "${KEY}" InstallDate "$6$5$4"
    ; Kilobytes, as Windows shows them: the plug-ins, the uninstaller and the README.
    ${GetSize} "${APPDIR}" "/S=0K /G=0" $3 $4 $5
    ${If} ${SectionIsSelected} ${SecVst2}
        ${GetSize} "$INSTDIR" "/M=Thudmore.dll /S=0K /G=0" $6 $4 $5
        IntOp $3 $3 + $6
        WriteRegStr HKLM "${KEY}" VST2Location "$INSTDIR"
        WriteRegStr HKLM "${KEY}" CreatedFolder $Created
        StrCpy $7 "VST 2"
    ${Else}
        DeleteRegValue HKLM "${KEY}" VST2Location
        DeleteRegValue HKLM "${KEY}" CreatedFolder
        StrCpy $7 ""
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecVst3}
        ${GetSize} "${VST3DIR}\${BUNDLE}\${ARCH}" "/M=${BUNDLE} /S=0K /G=0" $6 $4 $5
        IntOp $3 $3 + $6
        WriteRegStr HKLM "${KEY}" VST3Location "${VST3DIR}"
        WriteRegStr HKLM "${KEY}" VST3CreatedFolder $Created3
        ${If} $7 != ""
            StrCpy $7 "$7 and "
        ${EndIf}
        StrCpy $7 "$7VST 3"
    ${Else}
        DeleteRegValue HKLM "${KEY}" VST3Location
        DeleteRegValue HKLM "${KEY}" VST3CreatedFolder
    ${EndIf}
    ${If} ${SectionIsSelected} ${SecClap}
        ${GetSize} "${CLAPDIR}" "/M=${CLAPFILE} /S=0K /G=0" $6 $4 $5
        IntOp $3 $3 + $6
        WriteRegStr HKLM "${KEY}" ClapLocation "${CLAPDIR}"
        WriteRegStr HKLM "${KEY}" ClapCreatedFolder $CreatedC
        ${If} $7 == "VST 2 and VST 3"
            StrCpy $7 "VST 2, VST 3"
        ${EndIf}
        ${If} $7 != ""
            StrCpy $7 "$7 and "
        ${EndIf}
        StrCpy $7 "$7CLAP"
    ${Else}
        DeleteRegValue HKLM "${KEY}" ClapLocation
        DeleteRegValue HKLM "${KEY}" ClapCreatedFolder
    ${EndIf}
    WriteRegStr HKLM "${KEY}" Comments "A 64-bit $7 effect"
    WriteRegDWORD HKLM "${KEY}" EstimatedSize $3
    WriteRegStr HKLM "${KEY}" UninstallString '"${APPDIR}\Uninstall.exe"'
    ; Uninstall.exe waits for the uninstall, so its exit code is the uninstall's.
    WriteRegStr HKLM "${KEY}" QuietUninstallString '"${APPDIR}\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" NoModify 1
    WriteRegDWORD HKLM "${KEY}" NoRepair 1
SectionEnd

; The sizes the pages add up: each format its own file, the rest the
; uninstaller and README.
Function SetSizes
    SectionSetSize ${SecVst2} ${DLL_KB}
    SectionSetSize ${SecVst3} ${VST3_KB}
    SectionSetSize ${SecClap} ${CLAP_KB}
    SectionGetSize ${SecCommon} $R0
    IntOp $R0 $R0 - ${DLL_KB}
    IntOp $R0 $R0 - ${VST3_KB}
    IntOp $R0 $R0 - ${CLAP_KB}
    SectionSetSize ${SecCommon} $R0
FunctionEnd

; The confirm page shows $INSTDIR: make it the folder of a plug-in this
; install holds, and name only what is there.
Function un.onInit
    SetRegView 64
    StrCpy $AppDir $INSTDIR
    ReadRegStr $PluginDir HKLM "${KEY}" VST2Location
    ReadRegStr $Vst3Dir HKLM "${KEY}" VST3Location
    ReadRegStr $ClapDir HKLM "${KEY}" ClapLocation
    StrCpy $R0 "and the uninstaller and README.txt from $AppDir. Close your music program first."
    ; The plug-ins after the first, named with their folders.
    StrCpy $R1 ""
    ${If} $ClapDir != ""
        StrCpy $R1 "Thudmore.clap from $ClapDir, "
    ${EndIf}
    ${If} $PluginDir != ""
        StrCpy $INSTDIR $PluginDir
        StrCpy $UnLocation "VST 2 plug-in folder:"
        ${If} $Vst3Dir != ""
            StrCpy $R1 "the Thudmore.vst3 bundle from $Vst3Dir, $R1"
        ${EndIf}
        StrCpy $UnText "Thudmore.dll will be removed from the folder below, $R1$R0"
    ${ElseIf} $Vst3Dir != ""
        StrCpy $INSTDIR $Vst3Dir
        StrCpy $UnLocation "VST 3 plug-in folder:"
        StrCpy $UnText "The Thudmore.vst3 bundle will be removed from the folder below, $R1$R0"
    ${ElseIf} $ClapDir != ""
        StrCpy $INSTDIR $ClapDir
        StrCpy $UnLocation "CLAP plug-in folder:"
        StrCpy $UnText "Thudmore.clap will be removed from the folder below, $R0"
    ${Else}
        StrCpy $UnLocation "Folder:"
        StrCpy $UnText "The uninstaller and README.txt will be removed from the folder below. Close your music program first."
    ${EndIf}
FunctionEnd

; The uninstaller's failure: the plug-ins it removed are put back, the entry kept.
!macro UnFail
    !insertmacro PutBack $DllState "$PluginDir\Thudmore.dll" vst2
    !insertmacro PutBack $R7 "$Vst3Dir\${BUNDLE}\${ARCH}\${BUNDLE}" vst3
    SetErrorLevel 2
    Abort
!macroend

; Removes what the install put there and nothing else: a folder the user had
; stays, and one the install made stays while anything else is in it. The
; entry goes last, and only once every plug-in has gone: with any held, all
; stay.
Section Uninstall
    SetRegView 64
    InitPluginsDir
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    ReadRegStr $2 HKLM "${KEY}" VST3CreatedFolder
    ReadRegStr $3 HKLM "${KEY}" ClapCreatedFolder
    StrCpy $DllState ""
    StrCpy $R7 ""
    ${If} $PluginDir != ""
    ${AndIf} ${FileExists} "$PluginDir\Thudmore.dll"
        !insertmacro RemovePlugin "$PluginDir\Thudmore.dll" Thudmore.dll vst2 $DllState remove_dll UnFail
    ${EndIf}
    ${If} $Vst3Dir != ""
    ${AndIf} ${FileExists} "$Vst3Dir\${BUNDLE}\${ARCH}\${BUNDLE}"
        !insertmacro RemovePlugin "$Vst3Dir\${BUNDLE}\${ARCH}\${BUNDLE}" "${BUNDLE}" vst3 $R7 \
            remove_vst3 UnFail
    ${EndIf}
    ${If} $ClapDir != ""
    ${AndIf} ${FileExists} "$ClapDir\${CLAPFILE}"
        !insertmacro RemovePlugin "$ClapDir\${CLAPFILE}" "${CLAPFILE}" clap $R6 remove_clap UnFail
    ${EndIf}
    ${If} $PluginDir != ""
        !insertmacro RemoveFolders $PluginDir $1
    ${EndIf}
    ${If} $Vst3Dir != ""
        !insertmacro RemoveFolders "$Vst3Dir\${BUNDLE}\${ARCH}" $2
    ${EndIf}
    ${If} $ClapDir != ""
        !insertmacro RemoveFolders "$ClapDir" $3
    ${EndIf}
    ; Run in place (_?=) by Uninstall.exe, which waits for it: that one
    ; removes this program, README.txt and itself once this has ended, and
    ; the entry last. Started from anywhere else, this does it all.
    ${If} $EXEDIR != $AppDir
        Delete "$AppDir\README.txt"
        Delete "$AppDir\Uninstall.exe"
        Delete "$AppDir\${CORE}"
        RMDir "$AppDir"
        DeleteRegKey HKLM "${KEY}"
    ${EndIf}
SectionEnd

!delfile "${WRAPPER}"
!delfile "${ICON}"
