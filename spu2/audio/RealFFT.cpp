#include "spu2/audio/RealFFT.h"

#include "common/Assertions.h"

#include <cmath>
#include <numbers>

RealFFT::RealFFT(u32 size, bool inverse)
	: m_size(size)
	, m_half(size / 2)
	, m_inverse(inverse)
{
	pxAssertRel(size >= 2 && (size & (size - 1)) == 0, "FFT size must be a power of two");

	const double sign = inverse ? 1.0 : -1.0;
	u32 bits = 0;
	while ((1u << bits) < m_half)
		bits++;
	m_bit_reverse.resize(m_half);
	for (u32 i = 0; i < m_half; i++)
	{
		u32 r = 0;
		for (u32 b = 0; b < bits; b++)
			r |= ((i >> b) & 1u) << (bits - 1 - b);
		m_bit_reverse[i] = r;
	}

	m_twiddles.resize(std::max<u32>(m_half / 2, 1));
	for (u32 k = 0; k < m_twiddles.size(); k++)
		m_twiddles[k] = std::polar(1.0, sign * 2.0 * std::numbers::pi * k / m_half);

	m_split.resize(m_half + 1);
	for (u32 k = 0; k <= m_half; k++)
		m_split[k] = std::polar(1.0, sign * 2.0 * std::numbers::pi * k / m_size);

	m_work.resize(m_half);
}

void RealFFT::Transform(std::complex<double>* data) const
{
	const u32 n = m_half;
	for (u32 i = 0; i < n; i++)
	{
		const u32 j = m_bit_reverse[i];
		if (i < j)
			std::swap(data[i], data[j]);
	}
	for (u32 len = 2; len <= n; len <<= 1)
	{
		const u32 half = len / 2;
		const u32 stride = n / len;
		for (u32 start = 0; start < n; start += len)
		{
			for (u32 k = 0; k < half; k++)
			{
				const std::complex<double> t = data[start + k + half] * m_twiddles[k * stride];
				const std::complex<double> u = data[start + k];
				data[start + k] = u + t;
				data[start + k + half] = u - t;
			}
		}
	}
}

void RealFFT::Forward(const double* in, std::complex<double>* out)
{
	pxAssert(!m_inverse);
	const u32 m = m_half;
	// Even samples as the real parts, odd ones as the imaginary parts of a half-length signal.
	for (u32 i = 0; i < m; i++)
		m_work[i] = std::complex<double>(in[2 * i], in[2 * i + 1]);
	Transform(m_work.data());

	// Separate the two half-length spectra and combine them: X[k] = E[k] + e^(-2 pi i k / N) O[k].
	for (u32 k = 0; k <= m; k++)
	{
		const std::complex<double> z = m_work[k % m];
		const std::complex<double> zc = std::conj(m_work[(m - k) % m]);
		const std::complex<double> even = (z + zc) * 0.5;
		const std::complex<double> odd = (z - zc) * std::complex<double>(0.0, -0.5);
		out[k] = even + m_split[k] * odd;
	}
}

void RealFFT::Inverse(const std::complex<double>* in, double* out)
{
	pxAssert(m_inverse);
	const u32 m = m_half;
	// Fold the spectrum into the half-length one whose inverse has the even samples as its real
	// part and the odd samples as its imaginary part.
	for (u32 k = 0; k < m; k++)
	{
		const std::complex<double> x = in[k];
		const std::complex<double> xc = std::conj(in[m - k]);
		const std::complex<double> even = x + xc;
		const std::complex<double> odd = (x - xc) * m_split[k];
		m_work[k] = even + std::complex<double>(0.0, 1.0) * odd;
	}
	Transform(m_work.data());
	for (u32 i = 0; i < m; i++)
	{
		out[2 * i] = m_work[i].real();
		out[2 * i + 1] = m_work[i].imag();
	}
}
