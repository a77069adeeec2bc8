// corvane: the program. Everything is in the application library (kaAppMain).
#include "kaAppMain.h"

int main(int argc, char** argv) { return kaAppMain(argc, argv); }
