# The page's images are drawn as SVG under art/ and rendered into the bundle by
# scripts/build-web-bundle.mjs (rsvg-convert); a change to a drawing re-assembles the page.
file(GLOB_RECURSE VERMOLE_ART_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/art/*.svg)
add_custom_command(OUTPUT ${WEB_XML} APPEND DEPENDS ${VERMOLE_ART_SOURCES})
