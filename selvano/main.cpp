#include "startup.h"
#include "startupprobe.h"

// The start-up, the event loop and the end of the process are told in runProgram (startup.h).
int main(int argc, char *argv[])
{
    runProgram(argc, argv, startupProbe());
}
