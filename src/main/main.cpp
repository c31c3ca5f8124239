#include "shell/startup.h"

int main(int argc, char** argv) { shell::run_shell(argc, argv); }
