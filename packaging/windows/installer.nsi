; The Windows installer of the Blimmerton Launcher, made with makensis from the
; staged installation and its file lists (deploy.py stage, deploy.py nsis-lists):
;   makensis -DVERSION=1.5.6 -DLISTS=DIR -DICON=FILE.ico -DOUTFILE=FILE.exe -DPICTURES=DIR
;            -DGAMEFILES=blimmerton-game-files.exe [-DGAME_SIZE="about 2 GB"] installer.nsi
;
; It installs for the current user only, into the user's local application data,
; so that the launcher can patch the game there without administrator rights. The
; installation directory holds the launcher, its resources and the game, which the
; launcher downloads. The uninstaller removes what this installer put there and, unless
; the player unticks them (or passes /KEEPGAMEFILES to a silent uninstall, /S), the game's
; files the launcher recorded and its own data; nothing else in the folder.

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
!include nsDialogs.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PICTURES}\side.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${PICTURES}\side.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${PICTURES}\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${PICTURES}\header.bmp"

!if "${GAME_SIZE}" == ""
    !define GAME_DOWNLOAD "The launcher itself is small: the game is downloaded when you first start it, and kept up to date from then on."
!else
    !define GAME_DOWNLOAD "The launcher itself is small: the game (${GAME_SIZE}) is downloaded when you first start it, and kept up to date from then on."
!endif

!define MUI_WELCOMEPAGE_TITLE "Welcome to the ${PRODUCT}"
!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION}, your way into Blimmerton.$\r$\n$\r$\n${GAME_DOWNLOAD}$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "The launcher and the game go into this folder: a new or empty one in your user profile. The game needs room for its downloads as well."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckInstallDirectory
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "The ${PRODUCT} is installed"
!define MUI_FINISHPAGE_TEXT "When the launcher starts, sign in: it then downloads the game and starts it.$\r$\n$\r$\nThe Start menu holds it as ${PRODUCT}."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start the ${PRODUCT} now"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.ChoicePage un.ChoiceLeave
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

; A folder elsewhere inherits the permissions of the drive's root, which on Windows let
; every local user change what is in it (C:\ grants "Authenticated Users: Modify"): anyone
; could replace the launcher's DLLs and run code as the player. The user's profile is
; private to the user, SYSTEM and the administrators, and so is what is created in it.
; Pushes 1 when $INSTDIR lies in the profile (or the local application data), spelt plainly.
Function IsInsideProfile
    ; No ".." segment or "/" that could lead back out, no "\\?\" or UNC spelling.
    StrCpy $0 0
    ${Do}
        StrCpy $1 "$INSTDIR" 3 $0
        ${If} $1 == ""
            ${Break}
        ${EndIf}
        StrCpy $2 $1 1
        ${If} $1 == "\.."
        ${OrIf} $2 == "/"
        ${OrIf} $2 == "?"
            Push 0
            Return
        ${EndIf}
        IntOp $0 $0 + 1
    ${Loop}
    ${ForEach} $3 0 1 + 1
        ${If} $3 == 0
            StrCpy $1 "$PROFILE\"
        ${Else}
            StrCpy $1 "$LOCALAPPDATA\"
        ${EndIf}
        StrLen $2 $1
        StrCpy $0 "$INSTDIR\" $2
        ; Compared without case, as the file system does.
        ${If} $0 == $1
        ${AndIf} "$INSTDIR\" != $1
            Push 1
            Return
        ${EndIf}
    ${Next}
    Push 0
FunctionEnd

Function CheckInstallDirectory
    Call IsUsableDirectory
    Pop $0
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR already holds other files.$\r$\n$\r$\nChoose a new or empty folder: the game is downloaded into it."
        Abort
    ${EndIf}
    Call IsInsideProfile
    Pop $0
    ${If} $0 == 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "Choose a folder in your user profile ($PROFILE).$\r$\n$\r$\nIn a folder elsewhere other users of this computer could change the launcher's files."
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
    Call IsInsideProfile
    Pop $0
    ${If} $0 == 0
        SetErrorLevel 2
        Abort "$INSTDIR is not in the user's profile"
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

; What this installer put there, by its own list.
Section "-un.${PRODUCT}" UnLauncher
    !include "${LISTS}\uninstall.nsh"
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; The game's files the launcher recorded in its digest cache and the launcher's own data,
; removed by a tool carried inside the uninstaller; anything else in the folder stays.
Section "un.Game files and saved accounts" UnGameFiles
    nsExec::ExecToLog '"$PLUGINSDIR\game-files.exe" remove "$INSTDIR"'
    Pop $0
    ${If} $0 != 0
        DetailPrint "Some of the game's files could not be removed (in use?) and stay in $INSTDIR."
    ${EndIf}
    Delete "$INSTDIR\${MARKER}"
    ; The launcher's log files are the player's too, kept apart from every installation.
    Delete "$LOCALAPPDATA\Blimmerton Launcher\logs\*.log"
    RMDir "$LOCALAPPDATA\Blimmerton Launcher\logs"
    RMDir "$LOCALAPPDATA\Blimmerton Launcher"
SectionEnd

; The marker and the folder stay with the game's files, and the folder with anything else.
Section "-un.Folder"
    RMDir "$INSTDIR"
SectionEnd

Var GameFilesBox
Var GameFilesSize

; KiB in $0 as the player reads a size.
Function un.SizeText
    ${If} $0 >= 1048576
        IntOp $1 $0 / 1048576
        IntOp $2 $0 % 1048576
        IntOp $2 $2 * 10
        IntOp $2 $2 / 1048576
        StrCpy $0 "$1.$2 GB"
    ${ElseIf} $0 >= 1024
        IntOp $1 $0 / 1024
        StrCpy $0 "$1 MB"
    ${Else}
        StrCpy $0 "$0 KB"
    ${EndIf}
FunctionEnd

; A page of its own rather than the components list, whose narrow tree cut the option's
; name short, showed its description only under the mouse and counted "Space required".
Function un.ChoicePage
    !insertmacro MUI_HEADER_TEXT "Choose what to remove" "Whether the game's files go with the launcher."
    nsDialogs::Create 1018
    Pop $0
    ${If} $0 == error
        Abort
    ${EndIf}
    ${NSD_CreateCheckbox} 0 0 100% 12u "Also remove the game's files and the saved accounts"
    Pop $GameFilesBox
    SectionGetFlags ${UnGameFiles} $0
    IntOp $0 $0 & ${SF_SELECTED}
    ${If} $0 != 0
        ${NSD_Check} $GameFilesBox
    ${EndIf}
    ${If} $GameFilesSize == ""
        StrCpy $1 "This removes the game's files the launcher downloaded, anything it was still downloading and the accounts it remembers."
    ${ElseIf} $GameFilesSize == 0
        StrCpy $1 "The launcher has not downloaded the game yet: this removes its own data, such as the accounts it remembers."
    ${Else}
        StrCpy $0 $GameFilesSize
        Call un.SizeText
        StrCpy $1 "This removes the game's files the launcher downloaded ($0), anything it was still downloading and the accounts it remembers."
    ${EndIf}
    ${NSD_CreateLabel} 12u 18u -12u 64u "$1 Untick this to keep them for a later installation.$\r$\n$\r$\nFiles you put into $INSTDIR yourself are never removed, and the folder stays if it holds any."
    Pop $0
    nsDialogs::Show
FunctionEnd

Function un.ChoiceLeave
    ${NSD_GetState} $GameFilesBox $0
    ${If} $0 == ${BST_CHECKED}
        !insertmacro SelectSection ${UnGameFiles}
    ${Else}
        !insertmacro UnselectSection ${UnGameFiles}
    ${EndIf}
FunctionEnd

; A running launcher holds its files open, and Windows keeps them then: ask the player to
; close it; a silent uninstall gives it up to 30 seconds to end, as the installer does.
Function un.WaitForLauncher
    StrCpy $1 0
    ${Do}
        ClearErrors
        FileOpen $0 "$INSTDIR\${PROGRAM}" a
        ${IfNot} ${Errors}
            FileClose $0
            ${Break}
        ${EndIf}
        ${If} ${Silent}
            IntOp $1 $1 + 1
            ${If} $1 >= 60
                ${Break}
            ${EndIf}
            Sleep 500
        ${Else}
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "The ${PRODUCT} is still running.$\r$\n$\r$\nClose it, then click Retry." IDRETRY retry
            Quit
            retry:
        ${EndIf}
    ${Loop}
FunctionEnd

Function un.onInit
    ; Only ever uninstall from a folder the installer made for the launcher.
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR does not hold the ${PRODUCT}." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    Call un.WaitForLauncher
    InitPluginsDir
    File "/oname=$PLUGINSDIR\game-files.exe" "${GAMEFILES}"
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/KEEPGAMEFILES" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${UnGameFiles}
    ${EndIf}
    ${IfNot} ${Silent}
        nsExec::ExecToStack '"$PLUGINSDIR\game-files.exe" size "$INSTDIR"'
        Pop $0
        Pop $1
        ${If} $0 == 0
            IntOp $GameFilesSize $1 + 0
        ${EndIf}
    ${EndIf}
FunctionEnd
