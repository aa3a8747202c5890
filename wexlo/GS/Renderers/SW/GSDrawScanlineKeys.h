// The keys of the specialised scanline and set-up functions, in ascending order. Each list is an
// X-macro so that the tables and the units that instantiate the functions share one source.
#pragma once

// Scanline keys, in chunks of 13 so that the instances spread over several units.
#define GS_SW_SCANLINE_KEYS_0(X)                                                                                                 \
	X(0x000090013FC0404Cull)                                                                                                     \
	X(0x000110013FC0404Cull)                                                                                                     \
	X(0x0001101511204064ull)                                                                                                     \
	X(0x000110193FC84064ull)                                                                                                     \
	X(0x0001181711304064ull)                                                                                                     \
	X(0x0001301511204064ull)                                                                                                     \
	X(0x000190013FC0404Cull)                                                                                                     \
	X(0x000190052120404Dull)                                                                                                     \
	X(0x000190053FC0404Cull)                                                                                                     \
	X(0x000190153FC04074ull)                                                                                                     \
	X(0x000910193FCE8064ull)                                                                                                     \
	X(0x000910193FCE8864ull)                                                                                                     \
	X(0x0009101F112E8364ull)

// Continues chunk 0: its last key 0x0009101F112E8364 and the first one here differ in bit 11
// alone, so a chunk border marks a count and not a change in the keys. A key added in the middle
// goes where its value puts it, and a chunk that grows past 13 passes its highest key to the front
// of the next. ANDing a key with kSetupKeyMask gives its set-up key: 0x000D101716378064 becomes
// 0x0001001300018000. Keep comments out of the list's own lines, since a double slash before a
// backslash would swallow the lines spliced after it.
#define GS_SW_SCANLINE_KEYS_1(X)                                                                                                 \
	X(0x0009101F112E8B64ull)                                                                                                     \
	X(0x000912993FCE8864ull)                                                                                                     \
	X(0x0009179F112E8364ull)                                                                                                     \
	X(0x0009179F112E8B64ull)                                                                                                     \
	X(0x000D101716378064ull)                                                                                                     \
	X(0x000D10193FCE8064ull)                                                                                                     \
	X(0x000D10193FCE8864ull)                                                                                                     \
	X(0x000D101D16278064ull)                                                                                                     \
	X(0x000D101D1A278064ull)                                                                                                     \
	X(0x000D101F112E8364ull)                                                                                                     \
	X(0x000D101F16378064ull)                                                                                                     \
	X(0x000D12993FCE8064ull)                                                                                                     \
	X(0x000D12993FCE8864ull)

// Several scanline keys may share one set-up key. 0x000D301D1A278064 here and 0x000D101D1A278064
// in chunk 1 differ only in bit 45, which kSetupKeyMask drops, so both reduce to
// 0x0001001900018000 and need two scanline functions but one set-up function. The reverse case is
// 0x0015101D1A2A0864: no other scanline key reduces to 0x0001001900080800, so removing it would
// leave that set-up entry without a scanline key that leads to it. Check for such a last user
// before taking a key out of any chunk.
#define GS_SW_SCANLINE_KEYS_2(X)                                                                                                 \
	X(0x000D129F112E8364ull)                                                                                                     \
	X(0x000D301D1A278064ull)                                                                                                     \
	X(0x0011101F112E8364ull)                                                                                                     \
	X(0x0011101F12378064ull)                                                                                                     \
	X(0x0011101F12378864ull)                                                                                                     \
	X(0x001112993FCE8064ull)                                                                                                     \
	X(0x001112993FCE8864ull)                                                                                                     \
	X(0x0011129F112E8B64ull)                                                                                                     \
	X(0x001510193FCE8064ull)                                                                                                     \
	X(0x001510193FCE8864ull)                                                                                                     \
	X(0x0015101D19278864ull)                                                                                                     \
	X(0x0015101D1A2A0864ull)                                                                                                     \
	X(0x0015101F11278764ull)

// Three keys here are the sole source of their set-up key: 0x0015121F113E9064 gives
// 0x0001001B00089000, 0x001514051127904C gives 0x0001000100019000 and 0x0019101712378864 gives
// 0x0001001300018800. Changing one of them means changing the set-up list too. The whole key is
// the template constant of a specialised function, so one differing bit makes another function:
// 0x001512993FCE8064 and 0x001512993FCE8864 differ in bit 11 alone. That bit is also in
// kSetupKeyMask, so their set-up keys differ as well, 0x0001001900088000 against
// 0x0001001900088800.
#define GS_SW_SCANLINE_KEYS_3(X)                                                                                                 \
	X(0x0015101F11278F64ull)                                                                                                     \
	X(0x0015101F112E8364ull)                                                                                                     \
	X(0x0015121F113E9064ull)                                                                                                     \
	X(0x001512993FCE8064ull)                                                                                                     \
	X(0x001512993FCE8864ull)                                                                                                     \
	X(0x0015129F112E8364ull)                                                                                                     \
	X(0x0015129F112E8B64ull)                                                                                                     \
	X(0x001514051127904Cull)                                                                                                     \
	X(0x001517993FCE8864ull)                                                                                                     \
	X(0x0015301F19278F64ull)                                                                                                     \
	X(0x0019101712378864ull)                                                                                                     \
	X(0x0019101D19278864ull)                                                                                                     \
	X(0x0019101F11278F64ull)

// The four keys that begin with 0x0019129F show both kinds of difference. Bit 17 separates
// 0x0019129F112C8364 from 0x0019129F112E8364 and is outside kSetupKeyMask; bit 11 separates each
// from its partner ending in 8B64 and is inside it. Four scanline functions therefore go with two
// set-up keys, 0x0001001B00088000 and 0x0001001B00088800. The pair 0x00191295112C8064 and
// 0x00191295122C8064 differs only in bits 24 and 25, also dropped, and is the sole source of
// 0x0001001100088000. Dropping one of that pair keeps the set-up entry in use; dropping both does
// not.
#define GS_SW_SCANLINE_KEYS_4(X)                                                                                                 \
	X(0x0019101F112E8364ull)                                                                                                     \
	X(0x001912851125804Cull)                                                                                                     \
	X(0x00191295112C8064ull)                                                                                                     \
	X(0x00191295122C8064ull)                                                                                                     \
	X(0x001912993FCE8064ull)                                                                                                     \
	X(0x001912993FCE8864ull)                                                                                                     \
	X(0x0019129F112C8364ull)                                                                                                     \
	X(0x0019129F112C8B64ull)                                                                                                     \
	X(0x0019129F112E8364ull)                                                                                                     \
	X(0x0019129F112E8B64ull)                                                                                                     \
	X(0x0019301D19278864ull)                                                                                                     \
	X(0x0019301F11278B64ull)                                                                                                     \
	X(0x001D101F112E8364ull)

// Of the top sixteen bits, kSetupKeyMask keeps only 48, 56 and 57. So 0x007512993FCE8064 near the
// end reduces to the same 0x0001001900088000 as 0x001D12993FCE8064 at the start, although the two
// lie far apart in the order. The four keys that begin with 0x001D9285 have bit 47 set, which the
// mask keeps, and they fall into two pairs: the two ending in 004C reduce to 0x0001800100010000
// and the two ending in 904C to 0x0001800100019000. Keys that share a set-up function are thus not
// always neighbours, and sorting by set-up key would break the table order.
#define GS_SW_SCANLINE_KEYS_5(X)                                                                                                 \
	X(0x001D12993FCE8064ull)                                                                                                     \
	X(0x001D12993FCE8864ull)                                                                                                     \
	X(0x001D129D112E8864ull)                                                                                                     \
	X(0x001D129F112E8364ull)                                                                                                     \
	X(0x001D129F112E8B64ull)                                                                                                     \
	X(0x001D179F112E8364ull)                                                                                                     \
	X(0x001D92851523904Cull)                                                                                                     \
	X(0x001D92851A21004Cull)                                                                                                     \
	X(0x001D92853FC1004Cull)                                                                                                     \
	X(0x001D92853FC3904Cull)                                                                                                     \
	X(0x007512993FCE8064ull)                                                                                                     \
	X(0x007512993FCE8864ull)                                                                                                     \
	X(0x007517993FCE8864ull)

// Holds every key with bit 56 set, eight in a row from 0x010190013FC0404C to 0x011D92853FC1004C.
// The mask keeps that bit, so they never share a set-up key with the chunks before; the eight
// reduce to the five set-up keys that begin with 0x0101. For example, 0x011193853FC5104C and
// 0x011197853FC5104C differ in bit 42 alone and both give 0x0101800100011000. The last two keys
// start the group with bit 57 set, which runs on through chunk 7. They differ in bit 34 and in the
// bits from 21 to 29, all dropped by the mask, and both give 0x0201001900004800.
#define GS_SW_SCANLINE_KEYS_6(X)                                                                                                 \
	X(0x009512993FCE8064ull)                                                                                                     \
	X(0x009512993FCE8864ull)                                                                                                     \
	X(0x009517993FCE8864ull)                                                                                                     \
	X(0x010190013FC0404Cull)                                                                                                     \
	X(0x010590013FC3804Cull)                                                                                                     \
	X(0x011190051127904Cull)                                                                                                     \
	X(0x011192851127904Cull)                                                                                                     \
	X(0x011193853FC5104Cull)                                                                                                     \
	X(0x011197853FC5104Cull)                                                                                                     \
	X(0x011D92851A21004Cull)                                                                                                     \
	X(0x011D92853FC1004Cull)                                                                                                     \
	X(0x020110193FC04864ull)                                                                                                     \
	X(0x0201101D12204864ull)

// The last chunk has 12 keys, so the total is 7 x 13 + 12 = 103, the value of
// kStaticScanlineCount; the closing entry brings the table to 104. One more key fits here without
// another chunk, but both numbers in the header must then rise by one. The final line carries no
// backslash, so a key appended after it needs one added there. The closing entry's key must stay
// above the highest key, now 0x027512993FCE8864, or the order check fails. That key,
// 0x021512993FCE8864 and 0x021D12993FCE8864 share the set-up key 0x0201001900088800.
#define GS_SW_SCANLINE_KEYS_7(X)                                                                                                 \
	X(0x020190093FC04054ull)                                                                                                     \
	X(0x020190153FC04074ull)                                                                                                     \
	X(0x020D128D1A258054ull)                                                                                                     \
	X(0x020D128D1A258854ull)                                                                                                     \
	X(0x020D129511268864ull)                                                                                                     \
	X(0x021512993FCE8864ull)                                                                                                     \
	X(0x0219129F112E8364ull)                                                                                                     \
	X(0x021D129511268064ull)                                                                                                     \
	X(0x021D12993FCE8864ull)                                                                                                     \
	X(0x021D129F11268364ull)                                                                                                     \
	X(0x021D129F11268B64ull)                                                                                                     \
	X(0x027512993FCE8864ull)

// Joins the chunks in number order, which is also key order, so the expansion ascends from
// 0x000090013FC0404C to 0x027512993FCE8864. Swapping two chunks, or listing a key twice, makes
// JxoCheckTableOrder return false, because it wants each key strictly above the one before.
// Nothing is put between the entries, so X must supply its own comma or semicolon. A new chunk has
// to be added here as well, or its functions would be instantiated without a table entry. No key
// has bit 49 set, so the keys CDrawEdge builds, which always have it, match none of these.
#define GS_SW_SCANLINE_KEYS(X)                                                                                                   \
	GS_SW_SCANLINE_KEYS_0(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_1(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_2(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_3(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_4(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_5(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_6(X)                                                                                                     \
	GS_SW_SCANLINE_KEYS_7(X)

// These 40 keys are exactly what the 103 scanline keys give when ANDed with kSetupKeyMask, each
// produced at least once; 0x0001001900088800 alone serves fifteen of them. After adding a scanline
// key, mask it: if the result is listed, nothing changes here, otherwise insert it in order and
// raise kStaticSetupCount and the table size of 41. A key with a bit outside the mask could never
// equal a masked one. The order need not follow the scanline list: 0x020190093FC04054 comes before
// 0x020D128D1A258054, but its set-up key 0x0201800900004000 comes after 0x0201000900018000.
#define GS_SW_SETUP_KEYS(X)                                                                                                      \
	X(0x0000800100004000ull)                                                                                                     \
	X(0x0001000100004000ull)                                                                                                     \
	X(0x0001000100018000ull)                                                                                                     \
	X(0x0001000100019000ull)                                                                                                     \
	X(0x0001001100004000ull)                                                                                                     \
	X(0x0001001100088000ull)                                                                                                     \
	X(0x0001001300004000ull)                                                                                                     \
	X(0x0001001300018000ull)                                                                                                     \
	X(0x0001001300018800ull)                                                                                                     \
	X(0x0001001900018000ull)                                                                                                     \
	X(0x0001001900018800ull)                                                                                                     \
	X(0x0001001900080800ull)                                                                                                     \
	X(0x0001001900084000ull)                                                                                                     \
	X(0x0001001900088000ull)                                                                                                     \
	X(0x0001001900088800ull)                                                                                                     \
	X(0x0001001B00018000ull)                                                                                                     \
	X(0x0001001B00018800ull)                                                                                                     \
	X(0x0001001B00088000ull)                                                                                                     \
	X(0x0001001B00088800ull)                                                                                                     \
	X(0x0001001B00089000ull)                                                                                                     \
	X(0x0001800100004000ull)                                                                                                     \
	X(0x0001800100010000ull)                                                                                                     \
	X(0x0001800100019000ull)                                                                                                     \
	X(0x0001801100004000ull)                                                                                                     \
	X(0x0101800100004000ull)                                                                                                     \
	X(0x0101800100010000ull)                                                                                                     \
	X(0x0101800100011000ull)                                                                                                     \
	X(0x0101800100018000ull)                                                                                                     \
	X(0x0101800100019000ull)                                                                                                     \
	X(0x0201000900018000ull)                                                                                                     \
	X(0x0201000900018800ull)                                                                                                     \
	X(0x0201001100008000ull)                                                                                                     \
	X(0x0201001100008800ull)                                                                                                     \
	X(0x0201001900004800ull)                                                                                                     \
	X(0x0201001900088800ull)                                                                                                     \
	X(0x0201001B00008000ull)                                                                                                     \
	X(0x0201001B00008800ull)                                                                                                     \
	X(0x0201001B00088000ull)                                                                                                     \
	X(0x0201800900004000ull)                                                                                                     \
	X(0x0201801100004000ull)
