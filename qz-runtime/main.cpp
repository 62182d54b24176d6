/*
 * Hands control to qz::run() and makes its return value the process's exit status.
 */
#include "runtime.hpp"

int main() { return qz::run(); }
