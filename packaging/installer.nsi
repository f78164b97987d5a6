; The Windows installer: Thudmore.dll into a VST 2 folder (Common Files\VST2
; unless the user picks another), an uninstaller and README.txt beside it, and
; an entry in Windows' list of programs. Built by packaging/release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; STAGE holds the Thudmore.dll to install, README.txt and LICENSE.txt;
; uninstall.nsi, beside this file, is made into Uninstall.exe on the way.
;
; A 64-bit installer for a 64-bit plug-in: 32-bit Windows refuses to start it,
; and it sees the 64-bit Program Files and registry without redirection.
;
; Nothing is half done: a file that cannot be written stops the install with
; exit code 2 and the system as it was (the entry is written last), and the
; uninstaller keeps the entry while the plug-in is still there.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${StrStr}

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore"
; The uninstaller's own folder: not the plug-in folder, which hosts scan.
!define APPDIR "$PROGRAMFILES64\Thudmore"
; The uninstaller proper; Uninstall.exe runs it and waits (uninstall.nsi).
!define CORE "uninstall-core.exe"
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

; Texts on pages are dialog labels, where & marks a shortcut key: && shows one.
!define MUI_ABORTWARNING
!define MUI_LICENSEPAGE_TEXT_TOP "Thudmore is free software under the MIT License:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Use it in any music and share it with anyone; the licence asks only that it keeps this notice."
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will put Thudmore.dll, the plug-in, in the folder below. Most hosts look for VST 2 plug-ins in Common Files\VST2; if yours scans another folder, choose that one instead."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Thudmore is installed"
!define MUI_FINISHPAGE_TEXT "Thudmore.dll is in $INSTDIR.$\r$\n$\r$\nStart your host, or let it scan its plug-in folders again, and Thudmore appears among the effects.$\r$\n$\r$\nTo remove it, use Apps && features (Add or Remove Programs)."
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_SHOWREADME "${APPDIR}\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README (how to use Thudmore)"
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Thudmore.dll, the plug-in, will be removed from the folder below, and the uninstaller and README.txt from ${APPDIR}. Close your music program first."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Plug-in folder:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The installer: the highest folder this run makes on the way to $INSTDIR,
; and whether its DLL went where there was none. The uninstaller: its own
; folder, and where the plug-in is.
Var Created
Var NewDll
Var AppDir
Var PluginDir

Function .onInit
    SetRegView 64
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

; What this run wrote, out again: an earlier install's files stay.
Function RollBack
    ; Out of $INSTDIR, which cannot go while it is the current folder.
    SetOutPath "$TEMP"
    Delete "${APPDIR}\Uninstall.exe.new"
    Delete "${APPDIR}\${CORE}.new"
    Delete "${APPDIR}\README.txt.new"
    RMDir "${APPDIR}"
    ${If} $NewDll == 1
        Delete "$INSTDIR\Thudmore.dll"
    ${EndIf}
    !insertmacro RemoveFolders $INSTDIR $Created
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

Section
    SetRegView 64
    ; What an earlier install left: its plug-in folder, and the folders it made.
    ReadRegStr $0 HKLM "${KEY}" InstallLocation
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    StrCpy $NewDll 0
    StrCpy $Created ""
    StrCpy $R1 $INSTDIR
    ${DoUntil} ${FileExists} "$R1\*.*"
        StrCpy $Created $R1
        ${GetParent} "$R1" $R1
    ${LoopUntil} $R1 == ""

    !insertmacro MakeFolder "$INSTDIR"
    !insertmacro MakeFolder "${APPDIR}"

    ; The uninstaller and README under names of their own until the plug-in is in place.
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

    ; "try": a file that cannot be opened sets the error flag instead of
    ; asking Abort, Retry or Ignore.
    SetOutPath "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\Thudmore.dll"
        StrCpy $NewDll 1
    ${EndIf}
    SetOverwrite try
    write_dll:
    ClearErrors
    File "${STAGE}\Thudmore.dll"
    ${If} ${Errors}
        ${If} $NewDll == 1
            MessageBox MB_OK|MB_ICONSTOP "Setup cannot write $INSTDIR\Thudmore.dll: the folder may be read-only. Choose another folder." /SD IDOK
        ${Else}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Thudmore.dll ${IN_USE}$\r$\n$\r$\n$INSTDIR\Thudmore.dll" /SD IDCANCEL IDRETRY write_dll
        ${EndIf}
        !insertmacro Fail
    ${EndIf}

    ; Moving: hosts must not find two copies.
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
        remove_old:
        Delete "$0\Thudmore.dll"
        ${If} ${FileExists} "$0\Thudmore.dll"
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Thudmore.dll ${IN_USE}$\r$\n$\r$\n$0\Thudmore.dll" /SD IDCANCEL IDRETRY remove_old
            !insertmacro Fail
        ${EndIf}
        !insertmacro RemoveFolders $0 $1
    ${EndIf}

    Delete "${APPDIR}\Uninstall.exe"
    Rename "${APPDIR}\Uninstall.exe.new" "${APPDIR}\Uninstall.exe"
    Delete "${APPDIR}\${CORE}"
    Rename "${APPDIR}\${CORE}.new" "${APPDIR}\${CORE}"
    Delete "${APPDIR}\README.txt"
    Rename "${APPDIR}\README.txt.new" "${APPDIR}\README.txt"

    ; The folders to remove with the plug-in: an update in place keeps the first install's.
    ${If} $0 == $INSTDIR
        StrCpy $Created $1
    ${EndIf}
    WriteRegStr HKLM "${KEY}" DisplayName "Thudmore"
    WriteRegStr HKLM "${KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${KEY}" DisplayIcon '"${APPDIR}\Uninstall.exe",0'
    WriteRegStr HKLM "${KEY}" Publisher "Orvelle"
    WriteRegStr HKLM "${KEY}" Comments "A 64-bit VST 2 effect"
    ; Kilobytes, as Windows shows them: the plug-in, the uninstaller and the README.
    ${GetSize} "$INSTDIR" "/M=Thudmore.dll /S=0K /G=0" $3 $4 $5
    ${GetSize} "${APPDIR}" "/S=0K /G=0" $6 $4 $5
    IntOp $3 $3 + $6
    WriteRegDWORD HKLM "${KEY}" EstimatedSize $3
    WriteRegStr HKLM "${KEY}" InstallLocation "$INSTDIR"
    WriteRegStr HKLM "${KEY}" UninstallString '"${APPDIR}\Uninstall.exe"'
    ; Uninstall.exe waits for the uninstall, so its exit code is the uninstall's.
    WriteRegStr HKLM "${KEY}" QuietUninstallString '"${APPDIR}\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" NoModify 1
    WriteRegDWORD HKLM "${KEY}" NoRepair 1
    WriteRegStr HKLM "${KEY}" CreatedFolder $Created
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

; Removes what the install put there and nothing else: a folder the user had
; stays, and one the install made stays while anything else is in it. The
; entry goes last, and only once the plug-in has gone.
Section Uninstall
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    ${If} $PluginDir != ""
        remove_dll:
        Delete "$PluginDir\Thudmore.dll"
        ${If} ${FileExists} "$PluginDir\Thudmore.dll"
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Thudmore.dll ${IN_USE}$\r$\n$\r$\n$PluginDir\Thudmore.dll" /SD IDCANCEL IDRETRY remove_dll
            SetErrorLevel 2
            Abort
        ${EndIf}
        !insertmacro RemoveFolders $PluginDir $1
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
