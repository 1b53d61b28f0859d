# Warnings for our own code.
function(pellory_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()

# Precompiled headers: the outside headers of cmake/precompiled.h are compiled once for the libraries and
# programs (target pellory_pch), and with GoogleTest's once more for the tests (pellory_test_support); every
# other target reuses one of the two. GCC takes a precompiled header only when it was made with the same
# options and every macro defined then is defined alike, so each owner links no more than any of its users,
# and -Winvalid-pch (added by CMake) warns when one is refused. C sources get none.
option(PELLORY_PRECOMPILE_HEADERS "Precompile the common Qt, JSON, standard and GoogleTest headers" ON)

# Makes the target that owns the precompiled header of the libraries and programs. Called after the compile
# options of the whole build are set, as the header is compiled with them.
function(pellory_precompiled_headers)
    if(NOT PELLORY_PRECOMPILE_HEADERS)
        return()
    endif()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pellory_pch.cpp CONTENT "")
    add_library(pellory_pch OBJECT ${PROJECT_BINARY_DIR}/pellory_pch.cpp)
    set_target_properties(pellory_pch PROPERTIES AUTOMOC OFF)
    target_link_libraries(pellory_pch PRIVATE Qt6::Core nlohmann_json::nlohmann_json Threads::Threads)
    # The core layer gets -pthread (so _REENTRANT) with GLib's flags through libsecret.
    if(TARGET PkgConfig::LIBSECRET)
        target_compile_options(pellory_pch PRIVATE
            $<TARGET_PROPERTY:PkgConfig::LIBSECRET,INTERFACE_COMPILE_OPTIONS>)
    endif()
    target_precompile_headers(pellory_pch PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/precompiled.h>")
    pellory_warnings(pellory_pch)
endfunction()

# Lets `target` reuse the precompiled header of `owner` (pellory_pch or pellory_test_support); its C sources
# are compiled without one.
function(pellory_reuse_pch target owner)
    if(NOT PELLORY_PRECOMPILE_HEADERS)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# One static library a layer, made of every source file in its folder.
# A layer without sources yet is an interface library, so the layers above can already name it.
function(pellory_layer name)
    cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp ${PROJECT_SOURCE_DIR}/src/${name}/*.c)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.h)
    if(sources)
        add_library(pellory_${name} STATIC ${sources} ${headers})
        target_include_directories(pellory_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(pellory_${name} PUBLIC ${L_DEPS})
        pellory_warnings(pellory_${name})
        pellory_reuse_pch(pellory_${name} pellory_pch)
    else()
        add_library(pellory_${name} INTERFACE)
        target_include_directories(pellory_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(pellory_${name} INTERFACE ${L_DEPS})
    endif()
endfunction()

# One GoogleTest executable a layer, made of every test source in tests/<layer>.
function(pellory_layer_tests name)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(pellory_${name}_tests ${sources})
    target_link_libraries(pellory_${name}_tests PRIVATE pellory_${name} pellory_test_support)
    pellory_warnings(pellory_${name}_tests)
    pellory_reuse_pch(pellory_${name}_tests pellory_test_support)
    add_test(NAME ${name} COMMAND pellory_${name}_tests)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELLORY_TESTDATA=${PELLORY_TESTDATA}"
        TIMEOUT 1800)
endfunction()
