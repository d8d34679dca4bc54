; The Windows installer: for the current user, without administrator rights, in German.
; makensis gets VERSION (1.1.1), VERSION4 (1.1.1.0), STAGE (the folder with zellbrett.exe,
; qt.conf and translations\), ICON (zellbrett.ico) and OUTFILE. /S installs and uninstalls
; silently; the uninstaller never touches the user's data or documents folders, which the
; program creates itself.
; A 64-bit installer for the 64-bit program (also runs where no 32-bit Windows layer is).
Target amd64-unicode
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zellbrett"

Name "Zellbrett ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Zellbrett"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "Tannfeld"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\zellbrett.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "Zellbrett"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "Zellbrett – Installation"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "Tannfeld"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "Tannfeld"

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}/zellbrett.exe"
  File "${STAGE}/qt.conf"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}/translations/qtbase_de.qm"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Zellbrett.lnk" "$INSTDIR\zellbrett.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zellbrett"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tannfeld"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zellbrett.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer wrote; the folders under APPDATA and Documents stay.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\zellbrett.exe"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\translations\qtbase_de.qm"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zellbrett.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
