# The executable's Windows resources, written from the program's identity into the build folder:
# the icon group (32512, US English), the version block and the application manifest. Only a
# Windows build compiles them; elsewhere they are data that the tests read.

set(MIREVANE_PRODUCT_NAME "Mirevane")
set(MIREVANE_RESOURCES_DIR ${CMAKE_BINARY_DIR}/windows)
set(MIREVANE_RC ${MIREVANE_RESOURCES_DIR}/mirevane.rc)
set(MIREVANE_MANIFEST ${MIREVANE_RESOURCES_DIR}/mirevane.exe.manifest)
set(MIREVANE_ICO ${MIREVANE_RESOURCES_DIR}/mirevane.ico)

configure_file(${CMAKE_SOURCE_DIR}/packs/icons/icon.ico ${MIREVANE_ICO} COPYONLY)

# One dependency, on the common controls of version 6; nothing else.
file(CONFIGURE OUTPUT ${MIREVANE_MANIFEST} CONTENT [=[
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
]=] @ONLY)

# Numbers instead of the SDK's names, so the script needs no header: LANGUAGE 9, 1 is US English
# (1033); 24 is RT_MANIFEST and 1 the manifest a process is created with; FILEOS 0x40004 is
# VOS_NT_WINDOWS32, FILETYPE 1 VFT_APP; block 000004b0 is language 0 with code page 1200.
file(CONFIGURE OUTPUT ${MIREVANE_RC} CONTENT [=[
LANGUAGE 9, 1

32512 ICON "@MIREVANE_ICO@"

1 24 "@MIREVANE_MANIFEST@"

1 VERSIONINFO
FILEVERSION @PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,0
PRODUCTVERSION @PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,0
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "000004b0"
    BEGIN
      VALUE "CompanyName", "@MIREVANE_PRODUCT_NAME@"
      VALUE "FileDescription", "@MIREVANE_PRODUCT_NAME@"
      VALUE "FileVersion", "@PROJECT_VERSION@"
      VALUE "ProductName", "@MIREVANE_PRODUCT_NAME@"
      VALUE "ProductVersion", "@PROJECT_VERSION@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x0, 1200
  END
END
]=] @ONLY)

if(WIN32)
  target_sources(mirevane PRIVATE ${MIREVANE_RC})
  # The manifest is ours, as a resource; the linker must not add its own.
  if(MSVC)
    target_link_options(mirevane PRIVATE /MANIFEST:NO)
  endif()
endif()

# Tells the tests where the resources were written.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/windows_resources.hpp CONTENT [=[
#pragma once

// Where this build folder's Windows resources were written.
inline constexpr const char* kWindowsResourcesDir = "@MIREVANE_RESOURCES_DIR@";
]=] @ONLY)
