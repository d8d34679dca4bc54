; The Windows installer: for the current user, without administrator rights, in German.
; makensis gets VERSION (1.1.1), VERSION4 (1.1.1.0), FILES and UNFILES (include files that
; install the staged folder in name order and remove it again), SIZE_KB (the folder's size),
; LICENSE_PAGE (what the licences are and where their texts lie, shown before installing),
; FINISH_BITMAP (the finish page's picture, a 164 x 314 BMP), COPYRIGHT (the version
; resource's line), ICON (zellbrett.ico), OUTFILE, SET_DESCRIPTION (a command that sets the
; FileDescription of the program it is given, scripts/windows/set-description) and, to sign
; the installer, its plug-ins and its uninstaller, SIGN (a command that signs the file it is
; given in place) and PLUGINS (a folder of signed copies of NSIS's plug-ins). /S installs and
; uninstalls silently and skips the licence page; the
; uninstaller never touches the user's data or documents folders, which the program creates
; itself. A new version installs over an older one in the same folder.
; A 64-bit installer for the 64-bit program (also runs where no 32-bit Windows layer is).
Target amd64-unicode
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zellbrett"
; The exit code of a silent run that finds Zellbrett running: Windows' ERROR_SHARING_VIOLATION.
!define EXIT_RUNNING 32

; The uninstaller is made from the installer's header, version resource included; it is made
; here, before the installer, so that it can say what it is, and then be signed.
!uninstfinalize '"${SET_DESCRIPTION}" "%1" "Zellbrett deinstallieren"' = 0
!ifdef SIGN
  !finalize '"${SIGN}" "%1"' = 0
  !uninstfinalize '"${SIGN}" "%1"' = 0
!endif
; Plug-ins of the same name there take the place of NSIS's own (this comes after Target).
!ifdef PLUGINS
  !addplugindir /amd64-unicode "${PLUGINS}"
!endif

Name "Zellbrett ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Zellbrett"
; An installed older version is replaced where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "Tannfeld"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Tannfeld's terms ask for no consent, nor do the other parts' licences: the page informs
; and goes on with "Weiter".
!define MUI_PAGE_HEADER_TEXT "Lizenzhinweise"
!define MUI_PAGE_HEADER_SUBTEXT "Unter welchen Lizenzen Zellbrett und seine Bestandteile stehen."
!define MUI_LICENSEPAGE_TEXT_TOP "Bitte lesen Sie die folgenden Hinweise."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Die vollständigen Lizenztexte liegen nach der Installation im Ordner LICENSES. Klicken Sie auf „Weiter“, um fortzufahren."
!define MUI_LICENSEPAGE_BUTTON "&Weiter >"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${FINISH_BITMAP}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartZellbrett
!insertmacro MUI_PAGE_LICENSE "${LICENSE_PAGE}"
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
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "${COPYRIGHT}"

; Waits until no Zellbrett runs from $INSTDIR: Windows refuses to open a running program for
; writing. Asks the user to close it; a silent run, or a user who cancels, ends the setup with
; EXIT_RUNNING before any file is touched.
!macro WAIT_FOR_ZELLBRETT un
Function ${un}WaitForZellbrett
  IfFileExists "$INSTDIR\zellbrett.exe" 0 done
  retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\zellbrett.exe" a
    IfErrors running
    FileClose $0
    Goto done
  running:
    IfSilent quit
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Zellbrett läuft noch.$\r$\n$\r$\nBitte schließen Sie Zellbrett und wählen Sie dann „Wiederholen“." \
      IDRETRY retry
  quit:
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_ZELLBRETT ""
!insertmacro WAIT_FOR_ZELLBRETT "un."

; Started from the finish page in the Documents folder, as the Start-menu entry does.
Function StartZellbrett
  SetOutPath "$DOCUMENTS"
  Exec '"$INSTDIR\zellbrett.exe"'
  SetOutPath "$INSTDIR"
FunctionEnd

Section
  SetShellVarContext current
  Call WaitForZellbrett
  !include "${FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the one current here: the save dialog opens there.
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\Zellbrett.lnk" "$INSTDIR\zellbrett.exe"
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Zellbrett"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tannfeld"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zellbrett.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; In KiB, as Settings → Apps reads it; the uninstaller's few KiB are left out.
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer wrote; the folders under APPDATA and Documents stay.
Section "Uninstall"
  SetShellVarContext current
  Call un.WaitForZellbrett
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Zellbrett.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
