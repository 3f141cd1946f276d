/*
 * Passes the command line on and returns RunTessary's result as the exit code.
 */
#include "tools/tessary/tessary_app.h"

int main(int argc, char** argv) { return velmora::RunTessary(argc, argv); }
