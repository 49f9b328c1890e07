// A model folder holding colours as plain numbers: found as well.
const uint32_t kAnsiRed = 0xFFCD3131;
