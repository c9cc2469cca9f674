#!/usr/bin/env python3
"""Writes plot_bandpass.s2p: a measured-looking 5th-order Chebyshev band-pass
filter (0.1 dB ripple, 2.45 GHz centre, 200 MHz bandwidth, resonator Q 250)
between two slightly lossy 50 ohm feed lines, 1 GHz to 5.5 GHz in 4501 points, with a
receiver noise floor near -105 dB. Deterministic: same file every run."""
import cmath
import math
import random

Z0 = 50.0
F0 = 2.45e9
BW = 200e6
Q = 250.0
G = [1.1468, 1.3712, 1.9750, 1.3712, 1.1468]  # 0.1 dB Chebyshev prototype
DELAY = 85e-12  # each feed line
rng = random.Random(2450)


def mul(a, b):
    return [[a[0][0] * b[0][0] + a[0][1] * b[1][0], a[0][0] * b[0][1] + a[0][1] * b[1][1]],
            [a[1][0] * b[0][0] + a[1][1] * b[1][0], a[1][0] * b[0][1] + a[1][1] * b[1][1]]]


def abcd(f):
    w = 2 * math.pi * f
    w0 = 2 * math.pi * F0
    delta = BW / F0
    m = [[1, 0], [0, 1]]
    # Skin-effect loss of the feed lines: 0.1 dB each at the centre.
    gl = 0.0115 * math.sqrt(f / F0) + 1j * w * DELAY
    line = [[cmath.cosh(gl), Z0 * cmath.sinh(gl)], [cmath.sinh(gl) / Z0, cmath.cosh(gl)]]
    m = mul(m, line)
    for k, g in enumerate(G):
        if k % 2 == 0:  # shunt parallel resonator
            c = g / (Z0 * w0 * delta)
            l = 1 / (w0 * w0 * c)
            y = 1j * w * c + 1 / (1j * w * l) + w0 * c / Q
            m = mul(m, [[1, 0], [y, 1]])
        else:  # series resonator
            l = g * Z0 / (w0 * delta)
            c = 1 / (w0 * w0 * l)
            z = 1j * w * l + 1 / (1j * w * c) + w0 * l / Q
            m = mul(m, [[1, z], [0, 1]])
    return mul(m, line)


def s_params(f):
    (a, b), (c, d) = abcd(f)
    den = a + b / Z0 + c * Z0 + d
    s11 = (a + b / Z0 - c * Z0 - d) / den
    s21 = 2 / den
    s12 = 2 * (a * d - b * c) / den
    s22 = (-a + b / Z0 - c * Z0 + d) / den
    return s11, s21, s12, s22


def noisy(s, floor):
    return s + complex(rng.gauss(0, floor), rng.gauss(0, floor))


def db_angle(s):
    return "%.4f %.3f" % (20 * math.log10(abs(s)), math.degrees(cmath.phase(s)))


with open("plot_bandpass.s2p", "w") as out:
    out.write("! 5th-order band-pass filter, 2.45 GHz, 200 MHz bandwidth\n")
    out.write("! synthesised by plot_bandpass_gen.py\n")
    out.write("# MHZ S DB R 50\n")
    for i in range(4501):
        f = 1000e6 + i * 1e6
        s11, s21, s12, s22 = s_params(f)
        s11, s22 = noisy(s11, 1e-4), noisy(s22, 1e-4)
        s21, s12 = noisy(s21, 5e-6), noisy(s12, 5e-6)
        out.write("%d %s %s %s %s\n" % (f / 1e6, db_angle(s11), db_angle(s21), db_angle(s12), db_angle(s22)))
