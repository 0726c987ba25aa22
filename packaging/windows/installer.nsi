; The Windows installer of the Blimmerton Launcher, made with makensis from the
; staged installation and its file lists (deploy.py stage, deploy.py nsis-lists):
;   makensis -DVERSION=1.5.6 -DLISTS=DIR -DICON=FILE.ico -DOUTFILE=FILE.exe installer.nsi
;
; It installs for the current user only, into the user's local application data,
; so that the launcher can patch the game there without administrator rights. The
; installation directory holds the launcher, its resources and the game, which the
; launcher downloads; the uninstaller removes the game's files too unless the player
; unticks them (or passes /KEEPGAMEFILES to a silent uninstall, /S).

; The launcher is a 64-bit program; so is its installer (a 32-bit one would need WoW64 besides).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Blimmerton Launcher"
!define PROGRAM "blimmerton-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\BlimmertonLauncher"
; Marks the folder as the launcher's; stays with the game's files when they are kept.
!define MARKER ".blimmerton-installation"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Blimmerton"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Blimmerton"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Blimmerton"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckInstallDirectory
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The uninstaller may empty the installation directory, so it must never be a folder
; that holds anything else: only an empty or new one, or an earlier installation (or
; the game's files an earlier one left).
Function IsUsableDirectory
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    ${OrIf} ${FileExists} "$INSTDIR\${MARKER}"
        Push 1
        Return
    ${EndIf}
    ${DirState} "$INSTDIR" $0
    ${If} $0 == 1
        Push 0
    ${Else}
        Push 1
    ${EndIf}
FunctionEnd

Function CheckInstallDirectory
    Call IsUsableDirectory
    Pop $0
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR already holds other files.$\r$\n$\r$\nChoose a new or empty folder: the game is downloaded into it, and uninstalling may remove everything in it."
        Abort
    ${EndIf}
FunctionEnd

Section "Install"
    Call IsUsableDirectory
    Pop $0
    ${If} $0 == 0
        ; Only a silent install gets here with such a folder (/D=...).
        SetErrorLevel 2
        Abort "$INSTDIR already holds other files"
    ${EndIf}
    ; A self-update starts this installer while the launcher may still be closing, and
    ; Windows refuses to replace a program that runs: give it up to 30 seconds.
    StrCpy $1 0
    ${While} ${FileExists} "$INSTDIR\${PROGRAM}"
        ClearErrors
        FileOpen $0 "$INSTDIR\${PROGRAM}" a
        ${IfNot} ${Errors}
            FileClose $0
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
        ${If} $1 >= 60
            ${Break}
        ${EndIf}
        Sleep 500
    ${EndWhile}
    !include "${LISTS}\install.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    FileOpen $0 "$INSTDIR\${MARKER}" w
    FileWrite $0 "This folder holds the Blimmerton Launcher and the game it keeps up to date.$\r$\n"
    FileClose $0
    SetFileAttributes "$INSTDIR\${MARKER}" HIDDEN

    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Blimmerton"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "-un.${PRODUCT}" UnLauncher
    !include "${LISTS}\uninstall.nsh"
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The marker and the folder stay with the game's files.
    RMDir "$INSTDIR"
SectionEnd

Section "un.Game files, downloads and saved accounts" UnGameFiles
    RMDir /r "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${UnGameFiles} "Everything else in $INSTDIR: the game's files, what the launcher downloaded and the saved accounts. Untick to keep them for a later installation."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
    ; Only ever empty a folder the installer made for the launcher.
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR does not hold the ${PRODUCT}." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/KEEPGAMEFILES" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${UnGameFiles}
    ${EndIf}
FunctionEnd
