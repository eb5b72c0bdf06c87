// PLACEHOLDER: the headless main job lands here.
int main() { return 0; }
