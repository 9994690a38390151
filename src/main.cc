#include "frame/arranque.h"

int main(int argc, char** argv) { return qel::frame::arranque(argc, argv); }
