# The Linux packages: a .deb and a tarball, made by CPack from the install component "system"
# ('cmake --build build --target package'). Its rules put everything below the install prefix
# (/usr in the .deb) in the layout set at the top level. They are excluded from a plain
# 'cmake --install build', which installs into the per-user folders only; the component can
# also be installed by itself: 'cmake --install build --component system --prefix /usr/local'.
# Included from the top level after the plug-in targets, the assets and the tools.

set(KESTRINE_RELEASE_DATE "2026-12-11")   # of this version: the metainfo's release and the manual pages
set(KESTRINE_HOMEPAGE "https://www.morvane-audio.com/kestrine/")
set(KESTRINE_APP_ID "com.morvane_audio.kestrine")   # the desktop entry, icon and metainfo (reverse DNS)

# What the packages ship binds every symbol at load time (-z now, beside the toolchain's default
# -z relro), as Debian's hardened builds do, so the relocation table can be read-only from the
# start. The sanitizer builds, which are never packaged, are left as they are.
if(NOT KESTRINE_ASAN AND NOT KESTRINE_TSAN)
    foreach(shipped Kestrine_VST3 Kestrine_LV2 Kestrine_Standalone kestrine-render)
        if(TARGET ${shipped})
            target_link_options(${shipped} PRIVATE "LINKER:-z,now")
        endif()
    endforeach()
endif()

set(_kestrine_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_kestrine_generated "${CMAKE_BINARY_DIR}/packaging")
set(_kestrine_system COMPONENT system EXCLUDE_FROM_ALL)

# The bundles as Debian ships plug-ins: nothing executable inside (a module is loaded, not run).
set(_kestrine_bundle_permissions
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(DIRECTORY "${KESTRINE_BUNDLE}" DESTINATION "${KESTRINE_SYSTEM_VST3_DIR}"
        ${_kestrine_bundle_permissions} ${_kestrine_system})
install(DIRECTORY "${KESTRINE_LV2_BUNDLE}" "${KESTRINE_LV2_PRESETS_BUNDLE}" DESTINATION "${KESTRINE_SYSTEM_LV2_DIR}"
        ${_kestrine_bundle_permissions} ${_kestrine_system})
install(DIRECTORY "${KESTRINE_VST3_PRESETS_DIR}/" DESTINATION "${KESTRINE_SYSTEM_VST3_PRESETS_DIR}" ${_kestrine_system}
        FILES_MATCHING PATTERN "*.vstpreset")

# The application under the lower-case name that Linux programs have.
install(PROGRAMS "$<TARGET_FILE:Kestrine_Standalone>" DESTINATION "${KESTRINE_SYSTEM_BIN_DIR}" RENAME kestrine
        ${_kestrine_system})
if(TARGET kestrine-render)
    install(TARGETS kestrine-render RUNTIME DESTINATION "${KESTRINE_SYSTEM_BIN_DIR}" ${_kestrine_system})
endif()

# A stripping install (CPack's, or 'cmake --install --strip') strips the modules in the bundles and
# the programs with the options Debian's own packaging uses (install(TARGETS) alone would strip
# kestrine-render only, and keep its .comment section).
string(CONFIGURE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB_RECURSE modules "${root}/@KESTRINE_SYSTEM_VST3_DIR@/Kestrine.vst3/*.so"
                                  "${root}/@KESTRINE_SYSTEM_LV2_DIR@/Kestrine.lv2/*.so")
        foreach(module IN LISTS modules)
            execute_process(COMMAND "@CMAKE_STRIP@" --strip-unneeded --remove-section=.comment --remove-section=.note
                                    "${module}" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
        foreach(program kestrine kestrine-render)
            if(EXISTS "${root}/@KESTRINE_SYSTEM_BIN_DIR@/${program}")
                execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                                        "${root}/@KESTRINE_SYSTEM_BIN_DIR@/${program}" COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()
    endif()
]] _kestrine_strip @ONLY)
install(CODE "${_kestrine_strip}" ${_kestrine_system})

# The menu entry, its icon (drawn as SVG; the 256-pixel PNG is made from it by rsvg-convert,
# Debian's librsvg2-bin) and the software centres' description.
install(FILES "${_kestrine_packaging}/${KESTRINE_APP_ID}.desktop" DESTINATION share/applications ${_kestrine_system})
install(FILES "${_kestrine_packaging}/${KESTRINE_APP_ID}.svg" DESTINATION share/icons/hicolor/scalable/apps
        ${_kestrine_system})
find_program(KESTRINE_RSVG_CONVERT rsvg-convert)
if(KESTRINE_RSVG_CONVERT)
    set(_kestrine_icon_png "${_kestrine_generated}/${KESTRINE_APP_ID}.png")
    add_custom_command(OUTPUT "${_kestrine_icon_png}"
        COMMAND "${KESTRINE_RSVG_CONVERT}" --width 256 --height 256 --output "${_kestrine_icon_png}"
                "${_kestrine_packaging}/${KESTRINE_APP_ID}.svg"
        DEPENDS "${_kestrine_packaging}/${KESTRINE_APP_ID}.svg"
        COMMENT "Drawing the 256-pixel application icon"
        VERBATIM)
    add_custom_target(KestrineIcon ALL DEPENDS "${_kestrine_icon_png}")
    install(FILES "${_kestrine_icon_png}" DESTINATION share/icons/hicolor/256x256/apps ${_kestrine_system})
else()
    message(WARNING "rsvg-convert (librsvg2-bin) not found: the packages will lack the 256-pixel icon")
endif()
configure_file("${_kestrine_packaging}/${KESTRINE_APP_ID}.metainfo.xml.in"
               "${_kestrine_generated}/${KESTRINE_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${_kestrine_generated}/${KESTRINE_APP_ID}.metainfo.xml" DESTINATION share/metainfo ${_kestrine_system})

# The manual pages and the changelog, compressed as Debian wants them (gzip -9n: no name or time
# stamp inside, so the same text gives the same bytes).
set(_kestrine_compressed)
foreach(text kestrine.1 kestrine-render.1 changelog)
    configure_file("${_kestrine_packaging}/${text}.in" "${_kestrine_generated}/${text}" @ONLY)
    add_custom_command(OUTPUT "${_kestrine_generated}/${text}.gz"
        COMMAND gzip -9nkf "${_kestrine_generated}/${text}"
        DEPENDS "${_kestrine_generated}/${text}"
        VERBATIM)
    list(APPEND _kestrine_compressed "${_kestrine_generated}/${text}.gz")
endforeach()
add_custom_target(KestrineDocs ALL DEPENDS ${_kestrine_compressed})
install(FILES "${_kestrine_generated}/kestrine.1.gz" "${_kestrine_generated}/kestrine-render.1.gz"
        DESTINATION share/man/man1 ${_kestrine_system})
install(FILES "${_kestrine_packaging}/copyright" "${_kestrine_generated}/changelog.gz"
        DESTINATION share/doc/kestrine ${_kestrine_system})

# The tarball alone also carries, at its top, where each piece goes and the full licence texts
# (the .deb's copyright file points to Debian's copy of the GPL instead).
configure_file("${_kestrine_packaging}/INSTALL.in" "${_kestrine_generated}/INSTALL" @ONLY)
install(FILES "${_kestrine_generated}/INSTALL" "${PROJECT_SOURCE_DIR}/LICENSE"
              "${PROJECT_SOURCE_DIR}/resources/SulphurPoint-OFL.txt"
        DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME kestrine)
set(CPACK_PACKAGE_VENDOR "Morvane Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Morvane Audio <support@morvane-audio.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KESTRINE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wave-shaping audio effect (VST3, LV2 and standalone)")
set(CPACK_PACKAGE_DESCRIPTION [[
Kestrine follows its input one period at a time and lays a curve of three
raised-cosine bumps over each cycle, each with its own amplitude, position
and width. The bumps can travel along the period, a level-dependent
distortion raises quiet samples and lowers loud ones or the reverse, and a
dry/wet control mixes the result with the input.

This package holds the VST3 and LV2 plug-ins with eight factory presets for
each format, the standalone application, which plays through JACK or ALSA,
and kestrine-render, which renders audio files through the plug-in.]])
set(CPACK_PACKAGE_FILE_NAME "kestrine-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
# Only the "system" component goes into the packages (the tarball adds "archive", below).
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Kestrine;system;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees the libraries the binaries link. The framework opens the X11 libraries
# itself when it starts its windowing, so they are named here; JACK's library, which it opens
# when present, stays optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack-0.125")

file(CONFIGURE OUTPUT "${_kestrine_generated}/CPackPerGenerator.cmake" @ONLY CONTENT [[
# Read by CPack once per generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_INSTALL_CMAKE_PROJECTS "@CMAKE_BINARY_DIR@;Kestrine;system;/;@CMAKE_BINARY_DIR@;Kestrine;archive;/")
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE "${_kestrine_generated}/CPackPerGenerator.cmake")

include(CPack)
