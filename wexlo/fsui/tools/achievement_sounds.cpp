// Writes the achievements client's three notification sounds into a folder: short sine tones, 16-bit
// mono PCM at 44100 Hz, each note faded in and out so that it does not click.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
	// Samples per second. It sets each note's length, the fade length and two header fields, so
	// changing it keeps pitch and duration.
	constexpr int RATE = 44100;

	struct Note
	{
		double frequency;
		double seconds;
	};

	// Low byte first on any machine, as RIFF requires: 44100 (0xAC44) goes out as 44 AC.
	void Put16(std::vector<unsigned char>& out, unsigned v)
	{
		out.push_back(static_cast<unsigned char>(v & 0xFF));
		out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
	}
	void Put32(std::vector<unsigned char>& out, unsigned long v)
	{
		Put16(out, static_cast<unsigned>(v & 0xFFFF));
		Put16(out, static_cast<unsigned>((v >> 16) & 0xFFFF));
	}

	// Builds the whole file in memory first, because the header ahead of the samples needs their
	// byte count.
	bool Write(const std::string& path, const std::vector<Note>& notes)
	{
		std::vector<int16_t> samples;
		for (const Note& n : notes)
		{
			const int count = static_cast<int>(n.seconds * RATE);
			const int fade = RATE / 200; // 5 ms
			for (int i = 0; i < count; i++)
			{
				double gain = 0.4;
				// With a fade of 220 samples the gain starts at 0, is 0.2 at sample 110 and
				// reaches 0.4 at sample 220. The end mirrors this, and a 0.2 s note has 8820
				// samples.
				if (i < fade)
					gain *= static_cast<double>(i) / fade;
				else if (i > count - fade)
					gain *= static_cast<double>(count - i) / fade;
				const double value = std::sin(2.0 * M_PI * n.frequency * i / RATE) * gain;
				samples.push_back(static_cast<int16_t>(std::lround(value * 32767.0)));
			}
		}
		const unsigned long data_bytes = samples.size() * 2;
		std::vector<unsigned char> out;
		for (char c : std::string("RIFF"))
			out.push_back(static_cast<unsigned char>(c));
		// The size leaves out its own field and "RIFF": 4 bytes of "WAVE", 24 of format chunk and
		// 8 of data header make 36.
		Put32(out, 36 + data_bytes);
		for (char c : std::string("WAVEfmt "))
			out.push_back(static_cast<unsigned char>(c));
		Put32(out, 16);
		Put16(out, 1); // PCM
		Put16(out, 1); // mono
		Put32(out, RATE);
		// Bytes per second, then bytes per sample frame and bits per sample.
		Put32(out, RATE * 2);
		Put16(out, 2);
		Put16(out, 16);
		for (char c : std::string("data"))
			out.push_back(static_cast<unsigned char>(c));
		Put32(out, data_bytes);
		for (int16_t s : samples)
			Put16(out, static_cast<uint16_t>(s));

		FILE* f = std::fopen(path.c_str(), "wb");
		if (!f)
			return false;
		const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
		// Closing comes first so that the file is closed even after a short write, and a failed
		// final flush counts as failure.
		return std::fclose(f) == 0 && ok;
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
		return 2;
	}
	const std::string folder = argv[1];
	// The first failure stops the rest, leaving any sounds already written.
	const bool ok = Write(folder + "/message.wav", {{659.25, 0.09}, {880.0, 0.14}}) &&
		Write(folder + "/unlock.wav", {{523.25, 0.08}, {659.25, 0.08}, {783.99, 0.08}, {1046.5, 0.2}}) &&
		Write(folder + "/lbsubmit.wav", {{783.99, 0.1}, {587.33, 0.1}, {783.99, 0.16}});
	if (!ok)
	{
		std::fprintf(stderr, "%s: cannot write the sounds into %s\n", argv[0], folder.c_str());
		return 1;
	}
	return 0;
}
