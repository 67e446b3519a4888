; SPDX-License-Identifier: MIT
; dhtex-setup.exe: installs dhtex-shell.dll (texture thumbnails in Explorer and
; a WIC decoder for every Windows picture program) and registers it: on 64-bit
; Windows the 64-bit DLL for 64-bit programs and Explorer and the 32-bit DLL
; for 32-bit programs, on 32-bit Windows the 32-bit DLL. The uninstaller
; unregisters and removes both.
; A second component, off unless chosen, copies the Susie plug-ins dhtex.spi
; and dhtex.sph into a folder the user picks (the viewer's plug-in folder);
; the uninstaller removes those two files again. Silently:
;   dhtex-setup.exe /S /SUSIEDIR=C:\path\to\viewer\plugins
; A third, on unless /NOCLI is given (64-bit Windows only: dhtex.exe is a
; 64-bit program), installs the command line dhtex.exe into a folder of its
; own, bin, and adds that folder to the user's PATH through dhtex-path.exe,
; which the installer and the uninstaller carry and run from their temporary
; folder; the uninstaller takes out only the entry it added.
;
; makensis -DDLL32=PATH -DDLL64=PATH -DSPI=PATH -DSPH=PATH -DCLI=PATH
;          -DPATHTOOL=PATH -DOUTFILE=PATH -DVERSION=X.Y.Z -DVERSION_QUAD=X.Y.Z.0
;          dhtex-setup.nsi

Unicode true
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\dhtex"

Name "dhtex texture support ${VERSION}"
OutFile "${OUTFILE}"
; $PROGRAMFILES64 is $PROGRAMFILES on 32-bit Windows.
InstallDir "$PROGRAMFILES64\dhtex"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No file times inside: the same DLLs always make the same installer.
SetDateSave off
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "dhtex"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "FileDescription" "dhtex texture support installer"
VIAddVersionKey /LANG=1033 "CompanyName" "dhtex"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License, see LICENSE"
VIAddVersionKey /LANG=1033 "OriginalFilename" "dhtex-setup.exe"

; The Susie plug-ins' folder: chosen on its own page, or /SUSIEDIR=.
Var SusieDir

Page components
Page directory
PageEx directory
  PageCallbacks SkipSusiePage "" ""
  DirVar $SusieDir
  DirText "Setup copies dhtex.spi and dhtex.sph into this folder. Choose your Susie viewer's plug-in folder." \
          "Plug-in folder"
PageExEnd
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; regsvr32 of the DLL's own architecture: the 64-bit one lives in System32,
; which a 32-bit installer reaches only with redirection off.
; dhtex-path.exe ARGUMENTS, its lines in the details, its exit status (or
; "error") in RESULT.
!macro RunPathTool ARGUMENTS RESULT
  InitPluginsDir
  File "/oname=$PLUGINSDIR\dhtex-path.exe" "${PATHTOOL}"
  nsExec::ExecToLog '"$PLUGINSDIR\dhtex-path.exe" ${ARGUMENTS}'
  Pop ${RESULT}
!macroend

!macro RunRegsvr32 ARCH ARGUMENTS RESULT
  ${If} "${ARCH}" == "x64"
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${ARGUMENTS} "$INSTDIR\x64\dhtex-shell.dll"' ${RESULT}
    ${EnableX64FSRedirection}
  ${Else}
    ExecWait '"$SYSDIR\regsvr32.exe" /s ${ARGUMENTS} "$INSTDIR\x86\dhtex-shell.dll"' ${RESULT}
  ${EndIf}
!macroend

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

; Undoes whatever an install got to, so that a failed one leaves nothing.
!macro RemoveEverything PREFIX
  Function ${PREFIX}RemoveEverything
    ; Out of $INSTDIR, which cannot be removed while it is the working folder.
    SetOutPath "$TEMP"
    ${If} ${FileExists} "$INSTDIR\x64\dhtex-shell.dll"
      !insertmacro RunRegsvr32 x64 "/u" $0
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\x86\dhtex-shell.dll"
      !insertmacro RunRegsvr32 x86 "/u" $0
    ${EndIf}
    ; The Susie plug-ins, where this installer put them; only these two files.
    ClearErrors
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "SusiePluginFolder"
    ${IfNot} ${Errors}
    ${AndIf} $1 != ""
      Delete "$1\dhtex.spi"
      Delete "$1\dhtex.sph"
    ${EndIf}
    ; The PATH entry this installer added for this user, if any, and its
    ; record; an entry that was there before stays.
    !insertmacro RunPathTool "remove" $0
    ${If} $0 != 0
      DetailPrint "could not take $INSTDIR\bin off the PATH (dhtex-path.exe: $0)"
      SetErrorLevel 3
    ${EndIf}
    Delete "$INSTDIR\bin\dhtex.exe"
    RMDir "$INSTDIR\bin"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    Delete "$INSTDIR\x64\dhtex-shell.dll"
    Delete "$INSTDIR\x86\dhtex-shell.dll"
    RMDir "$INSTDIR\x64"
    RMDir "$INSTDIR\x86"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
  FunctionEnd
!macroend
!insertmacro RemoveEverything ""
!insertmacro RemoveEverything "un."

Section "dhtex-shell.dll (Explorer thumbnails, WIC)" SecShell
  SectionIn RO
  SetOutPath "$INSTDIR\x86"
  File "/oname=dhtex-shell.dll" "${DLL32}"
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=dhtex-shell.dll" "${DLL64}"
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro RunRegsvr32 x86 "" $0
  ${If} $0 != 0
    DetailPrint "regsvr32 could not register the 32-bit dhtex-shell.dll (exit code $0)"
    Call RemoveEverything
    SetErrorLevel 3
    Abort "dhtex-shell.dll could not be registered."
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro RunRegsvr32 x64 "" $0
    ${If} $0 != 0
      DetailPrint "regsvr32 could not register the 64-bit dhtex-shell.dll (exit code $0)"
      Call RemoveEverything
      SetErrorLevel 3
      Abort "dhtex-shell.dll could not be registered."
    ${EndIf}
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "dhtex texture support"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "dhtex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Susie plug-ins (dhtex.spi, dhtex.sph)" SecSusie
  ${If} $SusieDir == ""
    SetErrorLevel 2
    Abort "No folder was given for the Susie plug-ins."
  ${EndIf}
  ; Recorded first, so that a failed copy is undone as well.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "SusiePluginFolder" "$SusieDir"
  CreateDirectory "$SusieDir"
  StrCpy $2 "ok"
  ${IfNot} ${FileExists} "$SusieDir\*.*"
    StrCpy $2 "failed"
  ${Else}
    SetOutPath "$SusieDir"
    ; Only the copies count: making an existing folder the output one sets the error flag too.
    ClearErrors
    File "/oname=dhtex.spi" "${SPI}"
    File "/oname=dhtex.sph" "${SPH}"
    ${If} ${Errors}
      StrCpy $2 "failed"
    ${EndIf}
  ${EndIf}
  ${If} $2 != "ok"
    DetailPrint "could not copy the Susie plug-ins into $SusieDir"
    Call RemoveEverything
    SetErrorLevel 3
    Abort "The Susie plug-ins could not be copied."
  ${EndIf}
SectionEnd

; bin holds dhtex.exe alone, so that the PATH brings in nothing else.
Section "Command line (dhtex.exe, on your PATH)" SecCli
  SetOutPath "$INSTDIR\bin"
  ClearErrors
  File "/oname=dhtex.exe" "${CLI}"
  StrCpy $2 "ok"
  ${If} ${Errors}
    DetailPrint "could not copy dhtex.exe into $INSTDIR\bin"
    StrCpy $2 "failed"
  ${Else}
    !insertmacro RunPathTool 'add "$INSTDIR\bin"' $0
    ${If} $0 != 0
      DetailPrint "could not add $INSTDIR\bin to the PATH (dhtex-path.exe: $0)"
      StrCpy $2 "failed"
    ${EndIf}
  ${EndIf}
  ${If} $2 != "ok"
    Call RemoveEverything
    SetErrorLevel 3
    Abort "The command line could not be installed."
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.RemoveEverything
SectionEnd

; After the sections: it selects one by its index.
Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ${GetParameters} $0
  ; "/SUSIEDIR=C:\a b" and /SUSIEDIR="C:\a b" alike (no Windows path holds a quote).
  ${WordReplace} $0 '"' "" "+" $0
  ClearErrors
  ${GetOptions} $0 "/SUSIEDIR=" $SusieDir
  ${IfNot} ${Errors}
  ${AndIf} $SusieDir != ""
    SectionSetFlags ${SecSusie} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/NOCLI" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecCli} 0
  ${EndIf}
  ${IfNot} ${RunningX64}
    SectionSetFlags ${SecCli} ${SF_RO}
    SectionSetText ${SecCli} "Command line (dhtex.exe: 64-bit Windows only)"
  ${EndIf}
FunctionEnd

Function SkipSusiePage
  ${IfNot} ${SectionIsSelected} ${SecSusie}
    Abort
  ${EndIf}
FunctionEnd
