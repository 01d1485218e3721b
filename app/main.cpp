/*
 * Passes the arguments to runMain, whose result becomes the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return quelnet::runMain(argc, argv); }
