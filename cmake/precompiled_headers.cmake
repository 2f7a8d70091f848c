# SPDX-License-Identifier: MIT
# Qt's headers are most of what the compiler reads for each source: the ones most sources include
# are compiled once for each kind of target, and each target of that kind loads them.
#
# A kind is the target's type (a program or a static library: position-independent code differs)
# and the exact set of Qt modules it links, because the compilers take a precompiled set only where
# the same Qt module macros are defined. The set holds the headers most sources include rather than
# whole modules: a set of whole modules is so large that loading it costs more than it saves.
#
# GCC only. Clang is given the set by options that ccache does not rewrite to paths relative to the
# clone, and its set holds the clone's paths, so a second clone would find nothing in the cache.
option(TALVEX_PCH "Compile the most included Qt headers once per kind of target (GCC)" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(TALVEX_PCH OFF)
endif()

set(TALVEX_PCH_HEADERS_Core
    <algorithm> <array> <functional> <memory> <optional> <string> <string_view> <vector>
    <QByteArray> <QCoreApplication> <QElapsedTimer> <QFile> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QList> <QObject> <QPointer> <QRegularExpression> <QString> <QStringList>
    <QTimer>)
set(TALVEX_PCH_HEADERS_Network <QHostAddress> <QTcpServer> <QTcpSocket>)
set(TALVEX_PCH_HEADERS_Widgets
    <QApplication> <QComboBox> <QGroupBox> <QLabel> <QLineEdit> <QPushButton> <QWidget>)
set(TALVEX_PCH_HEADERS_Test <QSignalSpy> <QTest>)

# talvex_qt_modules(<out> <libs...>): the Qt modules (Qt6::Name) that libs link, themselves or
# through the targets they link, sorted.
function(talvex_qt_modules out)
    set(queue ${ARGN})
    set(seen)
    set(modules)
    while(queue)
        list(POP_FRONT queue lib)
        # Link items may be generator expressions such as $<LINK_ONLY:x>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(lib IN_LIST seen OR NOT TARGET ${lib})
            continue()
        endif()
        list(APPEND seen ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
            list(APPEND queue ${aliased})
            continue()
        endif()
        if(lib MATCHES "^Qt6::(Core|Gui|Network|Widgets|Svg|Charts|OpenGL|OpenGLWidgets|Test|SerialBus|Concurrent)$")
            list(APPEND modules ${lib})
        endif()
        get_target_property(type ${lib} TYPE)
        set(properties INTERFACE_LINK_LIBRARIES)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(imported ${lib} IMPORTED)
            if(NOT imported)
                list(APPEND properties LINK_LIBRARIES)
            endif()
        endif()
        foreach(property ${properties})
            get_target_property(links ${lib} ${property})
            if(links)
                list(APPEND queue ${links})
            endif()
        endforeach()
    endwhile()
    list(SORT modules)
    set(${out} ${modules} PARENT_SCOPE)
endfunction()

# talvex_pch_kind(<out> <target>): the target's kind, or nothing for a target that takes no set.
function(talvex_pch_kind out target)
    set(${out} "" PARENT_SCOPE)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$" OR NOT links)
        return()
    endif()
    talvex_qt_modules(modules ${links})
    if(NOT Qt6::Core IN_LIST modules)
        return()
    endif()
    list(TRANSFORM modules REPLACE "^Qt6::" "")
    string(REPLACE ";" "_" modules "${modules}")
    if(type STREQUAL "EXECUTABLE")
        set(${out} program_${modules} PARENT_SCOPE)
    else()
        set(${out} library_${modules} PARENT_SCOPE)
    endif()
endfunction()

# talvex_precompile_qt_headers(<targets...>): each target takes the precompiled headers of its
# kind, made by a target of their own (built with the same flags), where the kind has sources
# enough to repay making them.
function(talvex_precompile_qt_headers)
    set(kinds)
    foreach(target ${ARGN})
        talvex_pch_kind(kind ${target})
        if(kind)
            list(APPEND kinds ${kind})
            list(APPEND targets_${kind} ${target})
            get_target_property(sources ${target} SOURCES)
            list(FILTER sources INCLUDE REGEX "\\.cpp$")
            list(LENGTH sources count)
            math(EXPR sources_${kind} "${sources_${kind}} + ${count}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES kinds)
    foreach(kind ${kinds})
        if(sources_${kind} LESS 6)
            continue()
        endif()
        set(host talvex_pch_${kind})
        string(REGEX REPLACE "^[a-z]+_" "" modules ${kind})
        string(REPLACE "_" ";" modules ${modules})
        set(headers)
        foreach(module ${modules})
            list(APPEND headers ${TALVEX_PCH_HEADERS_${module}})
        endforeach()
        list(TRANSFORM modules PREPEND Qt6::)
        if(kind MATCHES "^program_")
            add_executable(${host} ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
            set_target_properties(${host} PROPERTIES
                RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
        else()
            add_library(${host} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
        endif()
        target_link_libraries(${host} PRIVATE ${modules})
        target_precompile_headers(${host} PRIVATE ${headers})
        set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
        foreach(target ${targets_${kind}})
            target_precompile_headers(${target} REUSE_FROM ${host})
            if(kind MATCHES "^library_")
                continue()
            endif()
            # A program's sources include what moc makes for them, which leaves the file that
            # collects moc's output empty: loading the set would cost more than it compiles.
            get_target_property(autogen ${target} AUTOGEN_BUILD_DIR)
            if(NOT autogen)
                get_target_property(binary_dir ${target} BINARY_DIR)
                set(autogen ${binary_dir}/${target}_autogen)
            endif()
            set_source_files_properties(${autogen}/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endforeach()
    endforeach()
endfunction()

