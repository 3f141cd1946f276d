// velmora-dvd: the DVD build, started by "velmora-cli dvd" with the arguments after "dvd".
#include "velmora/cli/dvd_command.h"

int main(int argc, char** argv) { return velmora::RunDvdCommand(argc, argv); }
