; The Windows installer: Thudmore.dll into a VST 2 folder (Common Files\VST2
; unless the user picks another), an uninstaller, and an entry in Windows'
; list of programs. Built by packaging/release.sh:
;   makensis -DVERSION=1.2.3 -DSTAGE=DIR -DOUTFILE=FILE installer.nsi
; STAGE holds the Thudmore.dll to install.
;
; A 64-bit installer for a 64-bit plug-in: 32-bit Windows refuses to start it,
; and it sees the 64-bit Program Files and registry without redirection.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Thudmore"
; The uninstaller's own folder: not the plug-in folder, which hosts scan.
!define APPDIR "$PROGRAMFILES64\Thudmore"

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

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will put Thudmore.dll, the plug-in, in the folder below. Most hosts look for VST 2 plug-ins in Common Files\VST2; if yours scans another folder, choose that one instead."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST 2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Thudmore is installed"
!define MUI_FINISHPAGE_TEXT "Thudmore.dll is in $INSTDIR.$\r$\n$\r$\nStart your host, or let it scan its plug-in folders again, and Thudmore appears among the effects.$\r$\n$\r$\nTo remove it, use Apps & features (Add or Remove Programs)."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

Function .onInit
    SetRegView 64
    ; An update goes where the last install went, unless /D= or the user says otherwise.
    ReadRegStr $0 HKLM "${KEY}" InstallLocation
    ${If} $0 != ""
    ${AndIf} $INSTDIR == "$COMMONFILES64\VST2"
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

; RemoveInstalled FOLDER CREATED: the plug-in out of FOLDER, and the folders the
; install made (CREATED, the highest of them, and those below it on the way to
; FOLDER) if they are empty now.
!macro RemoveInstalled folder created
    Delete "${folder}\Thudmore.dll"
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

Section
    SetRegView 64
    ; What an earlier install left: its plug-in folder, and the folders it made.
    ReadRegStr $0 HKLM "${KEY}" InstallLocation
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
        ; Moving: hosts must not find two copies.
        !insertmacro RemoveInstalled $0 $1
    ${EndIf}

    ; $2: the highest folder on the way to $INSTDIR that this install makes.
    ${If} $0 != ""
    ${AndIf} $0 == $INSTDIR
        StrCpy $2 $1
    ${Else}
        StrCpy $2 ""
        StrCpy $R1 $INSTDIR
        ${DoUntil} ${FileExists} "$R1\*.*"
            StrCpy $2 $R1
            ${GetParent} "$R1" $R1
        ${LoopUntil} $R1 == ""
    ${EndIf}

    SetOutPath "$INSTDIR"
    File "${STAGE}\Thudmore.dll"
    CreateDirectory "${APPDIR}"
    WriteUninstaller "${APPDIR}\Uninstall.exe"

    WriteRegStr HKLM "${KEY}" DisplayName "Thudmore"
    WriteRegStr HKLM "${KEY}" DisplayVersion "${VERSION}"
    WriteRegStr HKLM "${KEY}" Publisher "Orvelle"
    WriteRegStr HKLM "${KEY}" Comments "A 64-bit VST 2 effect"
    ; Kilobytes, as Windows shows them: the plug-in and the uninstaller.
    ${GetSize} "$INSTDIR" "/M=Thudmore.dll /S=0K /G=0" $3 $4 $5
    ${GetSize} "${APPDIR}" "/M=Uninstall.exe /S=0K /G=0" $6 $4 $5
    IntOp $3 $3 + $6
    WriteRegDWORD HKLM "${KEY}" EstimatedSize $3
    WriteRegStr HKLM "${KEY}" InstallLocation "$INSTDIR"
    WriteRegStr HKLM "${KEY}" UninstallString '"${APPDIR}\Uninstall.exe"'
    WriteRegStr HKLM "${KEY}" QuietUninstallString '"${APPDIR}\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${KEY}" NoModify 1
    WriteRegDWORD HKLM "${KEY}" NoRepair 1
    WriteRegStr HKLM "${KEY}" CreatedFolder $2
SectionEnd

; Removes what the install put there and nothing else: a folder the user had
; stays, and one the install made stays while anything else is in it.
Section Uninstall
    SetRegView 64
    ReadRegStr $0 HKLM "${KEY}" InstallLocation
    ReadRegStr $1 HKLM "${KEY}" CreatedFolder
    ${If} $0 != ""
        !insertmacro RemoveInstalled $0 $1
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${KEY}"
SectionEnd
