# Writes the desktop entry of `cmake --install` (run as an install script, after the
# install(CODE) that sets QB_DESKTOP_TEMPLATE, QB_BINDIR and QB_DATADIR). Exec holds the
# installed program's full path, quoted as the desktop-entry rules want when it needs
# to be; TryExec the plain path.
if(IS_ABSOLUTE "${QB_BINDIR}")
    set(program "${QB_BINDIR}/quillbarrow")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${QB_BINDIR}/quillbarrow")
endif()
if(IS_ABSOLUTE "${QB_DATADIR}")
    set(applications "${QB_DATADIR}/applications")
else()
    set(applications "${CMAKE_INSTALL_PREFIX}/${QB_DATADIR}/applications")
endif()

# A string value keeps a backslash only doubled.
string(REPLACE "\\" "\\\\" QB_TRY_EXEC "${program}")
if(program MATCHES "^[A-Za-z0-9/._+,@-]+$")
    set(QB_EXEC "${program}")
else()
    # Inside double quotes ", `, $ and \ take a backslash; then the string rule doubles
    # every backslash, and % is doubled as Exec wants.
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
    string(REPLACE "\\" "\\\\" quoted "\"${quoted}\"")
    string(REPLACE "%" "%%" QB_EXEC "${quoted}")
endif()

configure_file("${QB_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${applications}/quillbarrow.desktop" @ONLY)
message(STATUS "Installing: $ENV{DESTDIR}${applications}/quillbarrow.desktop")
