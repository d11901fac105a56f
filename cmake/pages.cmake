# Builds web/dist and turns it into generated C++ sources.
set(MIREVANE_GENERATED_SOURCES "")
add_custom_target(mirevane_pages)
