# Warnings for our own code.
function(pellory_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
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
    add_test(NAME ${name} COMMAND pellory_${name}_tests)
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELLORY_TESTDATA=${PELLORY_TESTDATA}"
        TIMEOUT 1800)
endfunction()
