// The local stand-in for the hosted service.
int main() { return 0; }
