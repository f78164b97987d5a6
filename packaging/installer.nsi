; The Windows installer: Thudmore.dll into a VST 2 folder (Common Files\VST2
; unless the user picks another) and the bundle Thudmore.vst3 into Common
; Files\VST3, either or both (a components page; /FORMATS= in silent mode), an
; uninstaller and README.txt, and an entry in Windows' list of programs.
; Built by packaging/release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; STAGE holds the Thudmore.dll and Thudmore.vst3 bundle to install, README.txt
; and LICENSE.txt; uninstall.nsi, beside this file, is made into Uninstall.exe
; on the way.
;
; A 64-bit installer for a 64-bit plug-in: 32-bit Windows refuses to start it,
; and it sees the 64-bit Program Files and registry without redirection.
;
; Nothing is half done: a file that cannot be written stops the install with
; exit code 2 and the system as it was (every plug-in file replaced or removed
; is copied aside first and put back; the entry is written last), and the
; uninstaller keeps the entry, and both plug-ins, while either is held.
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
${StrStr}

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore"
; The uninstaller's own folder: not the plug-in folder, which hosts scan.
!define APPDIR "$PROGRAMFILES64\Thudmore"
; The uninstaller proper; Uninstall.exe runs it and waits (uninstall.nsi).
!define CORE "uninstall-core.exe"
; The VST 3 folder every VST 3 host scans, and the module in its bundle.
!define VST3DIR "$COMMONFILES64\VST3"
!define BUNDLE "Thudmore.vst3"
!define ARCH "Contents\x86_64-win"
!tempfile WRAPPER
!makensis '-V2 "-DOUTFILE=${WRAPPER}" "-DCORE=${CORE}" "${__FILEDIR__}\uninstall.nsi"'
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
Var Placed
Var DllState
Var OldDllState
Var Vst3State
Var AppDir
Var PluginDir
Var Vst3Dir

; Texts on pages are dialog labels, where & marks a shortcut key: && shows one.
!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Thudmore is free software under the MIT License:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Use it in any music and share it with anyone; the licence asks only that it keeps this notice."
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!define MUI_COMPONENTSPAGE_TEXT_TOP "Thudmore comes in two formats. VST 3 gives every Thudmore in a session its own settings; VST 2 is for hosts without VST 3, and all its Thudmores share one setting. Install both unless you know your host needs only one."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Formats to install:"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWithoutVst2
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will put Thudmore.dll, the plug-in, in the folder below. Most hosts look for VST 2 plug-ins in Common Files\VST2; if yours scans another folder, choose that one instead."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Thudmore is installed"
!define MUI_FINISHPAGE_TEXT "$Placed"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_SHOWREADME "${APPDIR}\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (how to use Thudmore)"
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "The plug-ins Setup installed will be removed: Thudmore.dll from the folder below, the Thudmore.vst3 bundle from Common Files\VST3, and the uninstaller and README.txt from ${APPDIR}. Close your music program first."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "VST 2 plug-in folder:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The formats, both chosen unless the command line or the page says otherwise.
Section "VST 2 plug-in (Thudmore.dll)" SecVst2
SectionEnd
Section "VST 3 plug-in (Thudmore.vst3)" SecVst3
SectionEnd

Function SkipWithoutVst2
    ${IfNot} ${SectionIsSelected} ${SecVst2}
        Abort
    ${EndIf}
FunctionEnd

; Next only with a format chosen.
Function .onSelChange
    GetDlgItem $R0 $HWNDPARENT 1
    ${If} ${SectionIsSelected} ${SecVst2}
    ${OrIf} ${SectionIsSelected} ${SecVst3}
        EnableWindow $R0 1
    ${Else}
        EnableWindow $R0 0
    ${EndIf}
FunctionEnd

Function .onInit
    SetRegView 64
    ; /FORMATS=vst2, vst3 or vst2,vst3 picks the formats (the page's ticks,
    ; without it both); a value that names no format is refused, not guessed.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/FORMATS=" $R1
    ${IfNot} ${Errors}
        ${If} $R1 == "vst2"
            !insertmacro UnselectSection ${SecVst3}
        ${ElseIf} $R1 == "vst3"
            !insertmacro UnselectSection ${SecVst2}
        ${ElseIf} $R1 != "vst2,vst3"
        ${AndIf} $R1 != "vst3,vst2"
            MessageBox MB_OK|MB_ICONSTOP "/FORMATS= takes vst2, vst3 or vst2,vst3, not '$R1'." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${EndIf}
    ; NSIS drops a /D= folder that cannot be made (its parent a file, say)
    ; for the default without a word: take it from the command line then, so
    ; the install fails there instead of succeeding somewhere else.
    System::Call 'kernel32::GetCommandLine() t .R0'
    ${StrStr} $R1 $R0 " /D="
    ${If} $R1 != ""
        ${If} $INSTDIR == "$COMMONFILES64\VST2"
            StrCpy $INSTDIR $R1 "" 4
        ${EndIf}
        Return
    ${EndIf}
    ; An update goes where the last install went, unless the user says otherwise.
    ReadRegStr $0 HKLM "${KEY}" InstallLocation
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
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

Section "-Install"
    SetRegView 64
    InitPluginsDir
    ; What an earlier install left: where each plug-in went, and the folders it made.
    ReadRegStr $OldDir HKLM "${KEY}" InstallLocation
    ReadRegStr $OldCreated HKLM "${KEY}" CreatedFolder
    ReadRegStr $OldVst3 HKLM "${KEY}" VST3Location
    ReadRegStr $OldCreated3 HKLM "${KEY}" VST3CreatedFolder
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

    ; Nothing can fail from here on.
    ${If} $OldDllState == saved
        !insertmacro RemoveFolders $OldDir $OldCreated
    ${EndIf}
    ${If} $OldVst3 != ""
    ${AndIfNot} ${SectionIsSelected} ${SecVst3}
        !insertmacro RemoveFolders "$OldVst3\${BUNDLE}\${ARCH}" $OldCreated3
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
    WriteRegStr HKLM "${KEY}" DisplayName "Thudmore"
    WriteRegStr HKLM "${KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${KEY}" DisplayIcon '"${APPDIR}\Uninstall.exe",0'
    WriteRegStr HKLM "${KEY}" Publisher "Orvelle"
    ; Kilobytes, as Windows shows them: the plug-ins, the uninstaller and the README.
    ${GetSize} "${APPDIR}" "/S=0K /G=0" $3 $4 $5
    ${If} ${SectionIsSelected} ${SecVst2}
        ${GetSize} "$INSTDIR" "/M=Thudmore.dll /S=0K /G=0" $6 $4 $5
        IntOp $3 $3 + $6
        WriteRegStr HKLM "${KEY}" InstallLocation "$INSTDIR"
        WriteRegStr HKLM "${KEY}" CreatedFolder $Created
        StrCpy $7 "VST 2"
    ${Else}
        DeleteRegValue HKLM "${KEY}" InstallLocation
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
    WriteRegStr HKLM "${KEY}" Comments "A 64-bit $7 effect"
    WriteRegDWORD HKLM "${KEY}" EstimatedSize $3
    WriteRegStr HKLM "${KEY}" UninstallString '"${APPDIR}\Uninstall.exe"'
    ; Uninstall.exe waits for the uninstall, so its exit code is the uninstall's.
    WriteRegStr HKLM "${KEY}" QuietUninstallString '"${APPDIR}\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" NoModify 1
    WriteRegDWORD HKLM "${KEY}" NoRepair 1
SectionEnd

; The confirm page shows $INSTDIR: make it the plug-in's folder.
Function un.onInit
    SetRegView 64
    StrCpy $AppDir $INSTDIR
    ReadRegStr $PluginDir HKLM "${KEY}" InstallLocation
    ${If} $PluginDir != ""
        StrCpy $INSTDIR $PluginDir
    ${EndIf}
    ; The copy a run in place started: it removes the uninstaller and
    ; Uninstall.exe once they have ended.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/AFTER" $R1
    ${IfNot} ${Errors}
        ${For} $R2 1 300
            Delete "$AppDir\Uninstall.exe"
            Delete "$AppDir\${CORE}"
            ${IfNot} ${FileExists} "$AppDir\Uninstall.exe"
            ${AndIfNot} ${FileExists} "$AppDir\${CORE}"
                ${Break}
            ${EndIf}
            Sleep 100
        ${Next}
        RMDir "$AppDir"
        Quit
    ${EndIf}
FunctionEnd

; The uninstaller's failure: a plug-in it removed is put back, the entry kept.
!macro UnFail
    !insertmacro PutBack $DllState "$PluginDir\Thudmore.dll" vst2
    SetErrorLevel 2
    Abort
!macroend

; Removes what the install put there and nothing else: a folder the user had
; stays, and one the install made stays while anything else is in it. The
; entry goes last, and only once both plug-ins have gone: with either held,
; both stay.
Section Uninstall
    SetRegView 64
    InitPluginsDir
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    ReadRegStr $Vst3Dir HKLM "${KEY}" VST3Location
    ReadRegStr $2 HKLM "${KEY}" VST3CreatedFolder
    StrCpy $DllState ""
    ${If} $PluginDir != ""
    ${AndIf} ${FileExists} "$PluginDir\Thudmore.dll"
        !insertmacro RemovePlugin "$PluginDir\Thudmore.dll" Thudmore.dll vst2 $DllState remove_dll UnFail
    ${EndIf}
    ${If} $Vst3Dir != ""
    ${AndIf} ${FileExists} "$Vst3Dir\${BUNDLE}\${ARCH}\${BUNDLE}"
        !insertmacro RemovePlugin "$Vst3Dir\${BUNDLE}\${ARCH}\${BUNDLE}" "${BUNDLE}" vst3 $R7 \
            remove_vst3 UnFail
    ${EndIf}
    ${If} $PluginDir != ""
        !insertmacro RemoveFolders $PluginDir $1
    ${EndIf}
    ${If} $Vst3Dir != ""
        !insertmacro RemoveFolders "$Vst3Dir\${BUNDLE}\${ARCH}" $2
    ${EndIf}
    Delete "$AppDir\README.txt"
    DeleteRegKey HKLM "${KEY}"
    ; Run in place (_?=), it cannot remove its own file: a copy of it does, after.
    ${If} $EXEDIR == $AppDir
        Exec '"$AppDir\${CORE}" /S /AFTER'
    ${Else}
        Delete "$AppDir\Uninstall.exe"
        Delete "$AppDir\${CORE}"
        RMDir "$AppDir"
    ${EndIf}
SectionEnd

!delfile "${WRAPPER}"
