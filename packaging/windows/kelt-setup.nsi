; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of KELT SETUP: installs for the current user only, so it needs no
; administrator rights, and its uninstaller removes exactly what it installed.
;
; Made by scripts/package-windows, which passes:
;   /DVERSION=1.2.0            the program's version
;   /DVI_VERSION=1.2.0.0       the same as four numbers, for the version resource
;   /DFILES_NSH=...            File lines for every installed file (generated from the staged folder)
;   /DUNFILES_NSH=...          Delete and RMDir lines for the same files and folders, deepest first
;   /DSIZE_KB=...              the installed size in KiB, for "Apps"
;   /DICON=.../kelt-setup.ico  the icon of the installer and the uninstaller
;   /DOUTFILE=...              the installer to write

!ifndef VERSION | VI_VERSION | FILES_NSH | UNFILES_NSH | SIZE_KB | ICON | OUTFILE
  !error "scripts/package-windows passes VERSION, VI_VERSION, FILES_NSH, UNFILES_NSH, SIZE_KB, ICON and OUTFILE"
!endif

!define PRODUCT "KELT SETUP"
!define PUBLISHER "KELT SETUP developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kelt-setup"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define DEMO_SHORTCUT "$SMPROGRAMS\${PRODUCT} demo (simulated gyro).lnk"

Unicode true
; The programs are 64-bit only, and so is the installer: on a 32-bit Windows it does not start at all
; rather than installing what cannot run.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; Installing again over an earlier version proposes that version's folder.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT}, the tool that configures a KELT stabilising gyro over its USB cable, for you alone: it needs no administrator rights and changes nothing for other users of this computer.$\r$\n$\r$\n${PRODUCT} is free software under the GNU General Public License, version 3 or later; the licences and where to get the source are in its folder.$\r$\n$\r$\nClick Next to continue."
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelt-setup.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright ${PUBLISHER}; GNU GPL version 3 or later"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "${PRODUCT}"
  ; An earlier install is removed by its own uninstaller first, wherever it is: what it installed may
  ; differ from this version's files, and the uninstaller below removes only this version's.
  ; "_?=" runs it in place, so that ExecWait waits for it; it leaves itself behind.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    DetailPrint "Removing the earlier install in $0"
    ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
    ${If} $1 != 0
      Abort "The earlier install in $0 could not be removed (its uninstaller ended with $1)."
    ${EndIf}
    Delete "$0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}

  !include "${FILES_NSH}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\kelt-setup.exe" "" "$INSTDIR\kelt-setup.exe" 0 \
    SW_SHOWNORMAL "" "Configure a KELT stabilising gyro"
  CreateShortcut "${DEMO_SHORTCUT}" "$INSTDIR\kelt-setup-demo.exe" "" "$INSTDIR\kelt-setup-demo.exe" 0 \
    SW_SHOWNORMAL "" "Try KELT SETUP without hardware, on a built-in simulated gyro"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelt-setup.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only the files this version installed, one by one; a folder goes only once it is empty, so
  ; whatever the user put there stays.
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The per-user programs folder, which the install may have been the first to make; it goes only
  ; if empty, and Windows makes it again when another program needs it.
  RMDir "$LOCALAPPDATA\Programs"

  Delete "${SHORTCUT}"
  Delete "${DEMO_SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
