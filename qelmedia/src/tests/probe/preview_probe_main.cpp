// preview_probe: plays files through the preview engine without a window and
// prints every notification and presented group (see --help).
#include "tests/probe/preview_probe.h"

int main(int argc, char** argv) { return previewprobe::ProbeMain(argc, argv); }
