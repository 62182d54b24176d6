/*
 * Hands the command line to orvex::run and exits with its result.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return orvex::run(argc, argv); }
