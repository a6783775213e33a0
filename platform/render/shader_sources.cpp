/*
 * These GLSL texts take a frame from mesh to display. The scene vertex text hands world position,
 * normal and UV to the scene fragment text, which adds up lights, image-based light and emission
 * as radiance. The tone-map text, drawn over one full-screen triangle, turns that radiance into
 * display values. The two compute kernels turn an equirectangular environment into the irradiance
 * and specular maps the scene text samples when IBL is 1. All three of those texts carry the same
 * equirect mapping, with −z at the image centre, so a change to one must be made in the others or
 * the reflections turn against their source.
 */
#include "render/shader_sources.h"

namespace tarn::render::detail {

// Joint indices are clamped to the palette: with uJointCount 20, an index of 25 reads joint 19
// rather than past the buffer. Weights are used as given, so they have to sum to 1; with affine
// joints p.w equals that sum, and 0.5 would halve the translation uModel adds. A count of 0 leaves
// the vertex in its rest position even in a SKINNED variant. The normal leaves here at whatever
// length the matrices give it, and the fragment text normalises it. World position is computed
// once and feeds both vWorld and gl_Position, so lighting and rasterised position agree.
const char* const kSceneVertexShader = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
layout(location = 3) in uvec4 aJoints;
layout(location = 4) in vec4 aWeights;
uniform mat4 uModel;
uniform mat4 uViewProjection;
uniform mat3 uNormalMatrix;
uniform int uJointCount;
layout(std430, binding = 1) readonly buffer JointPalette { mat4 joints[]; };
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUV;
void main() {
    vec4 p = vec4(aPosition, 1.0);
    vec3 n = aNormal;
#if SKINNED
    if (uJointCount > 0) {
        uvec4 j = min(aJoints, uvec4(uint(uJointCount - 1)));
        mat4 s = aWeights.x * joints[j.x] + aWeights.y * joints[j.y] + aWeights.z * joints[j.z] +
                 aWeights.w * joints[j.w];
        p = s * p;
        n = mat3(s) * n;
    }
#endif
    vec4 w = uModel * p;
    vWorld = w.xyz;
    vNormal = uNormalMatrix * n;
    vUV = aUV;
    gl_Position = uViewProjection * w;
}
)";

// A light takes 13 vec4: four of parameters, four matrix columns, one of shadow and CASCADES
// cascades. Light 2's radiance is thus uLights[28], and changing CASCADES means changing each 13
// and the buffer layout. Textured lights follow plain ones in a list, so their slots start at
// first + plainCount. In a 16 × 9 cluster grid, tile (3, 2) of slice 4 is record (4 · 9 + 2) · 16
// + 3 = 611. Roughness stays at or above 0.045 because the GGX term collapses at zero. KIND 2 maps
// depth logarithmically: 0.01 gives 0.05, 1 gives 0.41, 10 gives 0.59.
const char* const kSceneFragmentShader = R"(
#extension GL_ARB_post_depth_coverage : enable
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUV;
out vec4 fragColor;
// Compiled per variant (see sceneDefines): KIND 0 physically based, 1 unlit, 2 depth;
// BASE_TEX … EMISSIVE_TEX, PLAIN_LIGHTS, TEXTURED_LIGHTS, DIRECTIONAL_ONLY (every light
// of the draw is directional), LIGHT_BUFFER and IBL 0 or 1;
// DRAW_LIGHTS the light records a draw can hold; ALPHA_TEST 1: fragments below
// uOpacityThreshold are cut out and the rest drawn opaque; CLUSTERED 1 (with
// LIGHT_BUFFER): the pixel's lights come from its cluster instead of the draw's list.
uniform vec4 uBaseColor;
uniform float uOpacityThreshold;
uniform vec3 uCameraForward;
uniform float uRoughness;
uniform float uMetallic;
uniform vec3 uEmissive;
uniform float uOpacity;
uniform mat3 uUVTransform;
uniform vec3 uCameraPosition;
uniform int uLightCount;
uniform float uIblIntensity;
uniform float uSpecularLevels;
layout(binding = 0) uniform sampler2D uBaseTex;
layout(binding = 1) uniform sampler2D uRoughTex;
layout(binding = 2) uniform sampler2D uMetalTex;
layout(binding = 3) uniform sampler2D uNormalTex;
layout(binding = 4) uniform sampler2D uEmissiveTex;
layout(binding = 5) uniform sampler2DArrayShadow uShadowMaps;
layout(binding = 6) uniform sampler2DArray uCookies;
layout(binding = 7) uniform sampler2D uIrradiance;
layout(binding = 8) uniform sampler2D uSpecular;
uniform int uTexturedLightCount;
// The lights that can reach this draw: uLightCount without shadow or cookie, then
// uTexturedLightCount with. A software rasteriser reads a storage buffer lane by
// lane behind branches, so a draw's own lights come as uniform records (thirteen vec4
// each, as the buffer lays a light out); a draw with more lights than the records
// hold reads them from the buffers through its index list.
const int CASCADES = 4;
#if LIGHT_BUFFER
struct Light {
    vec4 positionType;     // xyz, type: 0 point, 1 spot, 2 directional
    vec4 directionRange;   // the way light travels, attenuation radius
    vec4 radianceExponent; // rgb radiance, falloff exponent
    vec4 coneLayers;       // cos inner, cos outer, shadow layer, cookie layer (−1: none)
    mat4 matrix;           // shadow and cookie projection (a sun's: its first cascade's)
    vec4 shadow;           // depth bias
    vec4 cascades[CASCADES]; // a sun's: scale, offset from the first cascade's coordinates, far
};
layout(std430, binding = 0) readonly buffer Lights { Light lights[]; };
#if CLUSTERED
// Lights by cluster: the screen in tiles of uClusterGrid.w pixels, the view depth in
// uClusterGrid.z slices spaced evenly in log(depth / uClusterDepth.x), uClusterDepth.y
// slices per unit of that; a cluster's record: offset, plain and textured light counts.
layout(std430, binding = 3) readonly buffer Clusters { ivec4 clusters[]; };
layout(std430, binding = 4) readonly buffer ClusterLights { int clusterLights[]; };
uniform ivec4 uClusterGrid;
uniform vec2 uClusterDepth;
int lightSlot(int k) { return clusterLights[k]; }
#else
layout(std430, binding = 2) readonly buffer LightLists { int lightIndices[]; };
uniform int uLightOffset;
int lightSlot(int k) { return lightIndices[uLightOffset + k]; }
#endif
vec4 lightPositionType(int i) { return lights[i].positionType; }
vec4 lightDirectionRange(int i) { return lights[i].directionRange; }
vec4 lightRadianceExponent(int i) { return lights[i].radianceExponent; }
vec4 lightConeLayers(int i) { return lights[i].coneLayers; }
mat4 lightMatrix(int i) { return lights[i].matrix; }
vec4 lightShadow(int i) { return lights[i].shadow; }
vec4 lightCascade(int i, int c) { return lights[i].cascades[c]; }
#else
uniform vec4 uLights[DRAW_LIGHTS * 13];
int lightSlot(int k) { return k; }
vec4 lightPositionType(int i) { return uLights[i * 13]; }
vec4 lightDirectionRange(int i) { return uLights[i * 13 + 1]; }
vec4 lightRadianceExponent(int i) { return uLights[i * 13 + 2]; }
vec4 lightConeLayers(int i) { return uLights[i * 13 + 3]; }
mat4 lightMatrix(int i) {
    return mat4(uLights[i * 13 + 4], uLights[i * 13 + 5], uLights[i * 13 + 6], uLights[i * 13 + 7]);
}
vec4 lightShadow(int i) { return uLights[i * 13 + 8]; }
vec4 lightCascade(int i, int c) { return uLights[i * 13 + 9 + c]; }
#endif

const float PI = 3.14159265;

vec2 equirect(vec3 d) {
    return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}
float distributionGGX(float nh, float a) {
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}
float visibilitySmith(float nv, float nl, float a) {
    float a2 = a * a;
    float gv = nl * sqrt(nv * nv * (1.0 - a2) + a2);
    float gl = nv * sqrt(nl * nl * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-5);
}
vec2 environmentBRDF(float roughness, float nv) {
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * nv)) * r.x + r.y;
    return vec2(-1.04, 1.04) * a004 + r.zw;
}
mat3 cotangentFrame(vec3 n, vec3 p, vec2 uv) {
    vec3 dp1 = dFdx(p), dp2 = dFdy(p);
    vec2 duv1 = dFdx(uv), duv2 = dFdy(uv);
    vec3 dp2perp = cross(dp2, n), dp1perp = cross(n, dp1);
    vec3 t = dp2perp * duv1.x + dp1perp * duv2.x;
    vec3 b = dp2perp * duv1.y + dp1perp * duv2.y;
    float m = max(dot(t, t), dot(b, b));
    float s = m > 0.0 ? inversesqrt(m) : 0.0;
    return mat3(t * s, b * s, n);
}

// What of a light's radiance gets past its shadow map and through its cookie.
vec3 shadowAndCookie(int index) {
    vec4 layers = lightConeLayers(index);
    int shadowLayer = int(layers.z);
    int cookieLayer = int(layers.w);
    vec4 lc = lightMatrix(index) * vec4(vWorld, 1.0);
    vec3 ndc = lc.xyz / lc.w;
    if (shadowLayer >= 0 && lightPositionType(index).w == 2.0) {
        // A sun: the nearest cascade that reaches this far along the view axis; none past the last.
        float depth = dot(vWorld - uCameraPosition, uCameraForward);
        int c = 0;
        while (c < CASCADES && depth > lightCascade(index, c).w) ++c;
        if (c == CASCADES) return vec3(1.0);
        vec4 k = lightCascade(index, c);
        ndc.xy = ndc.xy * k.x + k.yz;
        shadowLayer += c;
    }
    vec2 st = ndc.xy * 0.5 + 0.5;
    bool inside = lc.w > 0.0 && all(greaterThanEqual(st, vec2(0.0))) && all(lessThanEqual(st, vec2(1.0)));
    vec3 pass = vec3(1.0);
    if (cookieLayer >= 0) pass *= inside ? texture(uCookies, vec3(st.x, 1.0 - st.y, float(cookieLayer))).rgb : vec3(0.0);
    if (shadowLayer >= 0 && inside && ndc.z <= 1.0) {
        float ref = ndc.z * 0.5 + 0.5 - 1e-4 * lightShadow(index).x;
        pass *= texture(uShadowMaps, vec4(st, float(shadowLayer), ref));
    }
    return pass;
}

// One light's reflected radiance; textured: it has a shadow map or a cookie.
vec3 lightContribution(int index, bool textured, vec3 n, vec3 v, float nv, vec3 diffuseColor, vec3 f0, float a) {
    // Position and range first: most lights are out of reach of most pixels.
    vec4 positionType = lightPositionType(index);
    vec4 directionRange = lightDirectionRange(index);
    int type = int(positionType.w);
    vec3 l;
    float attenuation = 1.0;
#if DIRECTIONAL_ONLY
    l = -directionRange.xyz;
#else
    if (type == 2) {
        l = -directionRange.xyz;
    } else {
        vec3 d = positionType.xyz - vWorld;
        float dist2 = dot(d, d);
        if (dist2 >= directionRange.w * directionRange.w) return vec3(0.0);
        float dist = sqrt(dist2);
        l = d / max(dist, 1e-4);
        if (type == 1) {
            vec2 cone = lightConeLayers(index).xy;
            float c = dot(-l, directionRange.xyz);
            if (c <= cone.y) return vec3(0.0);
            attenuation = smoothstep(cone.y, max(cone.x, cone.y + 1e-4), c);
        }
        float x = dist / directionRange.w;
        float window = clamp(1.0 - x * x * x * x, 0.0, 1.0);
        float exponent = lightRadianceExponent(index).w;
        attenuation *= window * window / max(exponent == 2.0 ? dist2 : pow(dist, exponent), 1e-4);
    }
#endif
    float nl = dot(n, l);
    if (attenuation <= 0.0 || nl <= 0.0) return vec3(0.0);
    vec3 radiance = lightRadianceExponent(index).rgb * attenuation;
    if (textured) radiance *= shadowAndCookie(index);
    vec3 h = normalize(l + v);
    float nh = max(dot(n, h), 0.0);
    float fresnel = 1.0 - max(dot(v, h), 0.0);
    float fresnel2 = fresnel * fresnel;
    vec3 f = f0 + (1.0 - f0) * (fresnel2 * fresnel2 * fresnel);
    vec3 specular = distributionGGX(nh, a) * visibilitySmith(nv, nl, a) * f;
    vec3 diffuse = (1.0 - f) * diffuseColor / PI;
    return (diffuse + specular) * radiance * nl;
}

// With samples, a software rasteriser runs the shader on every covered pixel whether or
// not the depth test kept any of its samples (without samples it skips such pixels).
// Coverage after the depth test says which: hidden pixels then skip their lights, which
// are most of the work. (Cut-outs discard, so their depth cannot be tested first.)
#if defined(GL_ARB_post_depth_coverage) && KIND == 0 && !ALPHA_TEST
layout(post_depth_coverage) in;
#define DEPTH_PASSED (gl_SampleMaskIn[0] != 0)
#else
#define DEPTH_PASSED true
#endif
void main() {
#if KIND == 2
    // Depth along the view axis (−z in camera space), so a wall facing the camera reads one value.
    float d = dot(vWorld - uCameraPosition, uCameraForward);
    float v = 0.05 + 0.078173 * log(max(d, 0.01) / 0.01);
    fragColor = vec4(v, v, v, 1.0);
#else
    vec2 uv = (uUVTransform * vec3(vUV, 1.0)).xy;
    uv.y = 1.0 - uv.y; // images are stored top row first
    vec4 base = uBaseColor;
#if BASE_TEX
    base *= texture(uBaseTex, uv);
#endif
    float alpha = base.a * uOpacity;
#if ALPHA_TEST
    if (alpha < uOpacityThreshold) discard;
    alpha = uOpacity;
#endif
#if KIND == 1
    fragColor = vec4(base.rgb, alpha);
#else
    float roughness = uRoughness;
#if ROUGH_TEX
    roughness *= texture(uRoughTex, uv).g;
#endif
    float metallic = uMetallic;
#if METAL_TEX
    metallic *= texture(uMetalTex, uv).b;
#endif
    roughness = clamp(roughness, 0.045, 1.0);
    metallic = clamp(metallic, 0.0, 1.0);
    // A zero normal (degenerate in the file, or skinned away) takes the face's own, towards the eye.
    // (Derivatives outside the branch: inside non-uniform control flow they are undefined.)
    vec3 face = cross(dFdx(vWorld), dFdy(vWorld));
    vec3 n;
    if (dot(vNormal, vNormal) > 1e-12) {
        n = normalize(vNormal);
        if (!gl_FrontFacing) n = -n;
    } else {
        n = dot(face, face) > 1e-20 ? normalize(face) : normalize(uCameraPosition - vWorld + vec3(0.0, 1e-6, 0.0));
        if (dot(n, uCameraPosition - vWorld) < 0.0) n = -n;
    }
#if NORMAL_TEX
    vec3 t = texture(uNormalTex, uv).xyz * 2.0 - 1.0;
    n = normalize(cotangentFrame(n, vWorld, vec2(uv.x, 1.0 - uv.y)) * t);
#endif
    vec3 v = normalize(uCameraPosition - vWorld);
    float nv = max(dot(n, v), 1e-4);
    vec3 diffuseColor = base.rgb * (1.0 - metallic);
    vec3 f0 = mix(vec3(0.04), base.rgb, metallic);
    float a = roughness * roughness;
    vec3 color = vec3(0.0);
    // Lights without shadow or cookie in a loop of their own: software rasterisers run
    // every branch under a lane mask, so texture lookups there would cost every light.
    // For the same reason a loop a draw does not need is compiled out: its body would
    // run once under an empty mask.
    int first = 0, plainCount = uLightCount, texturedCount = uTexturedLightCount;
#if CLUSTERED
    {
        // Only the lights whose reach overlaps this pixel's cluster.
        ivec2 tile = min(ivec2(gl_FragCoord.xy) / uClusterGrid.w, uClusterGrid.xy - 1);
        float depth = max(dot(vWorld - uCameraPosition, uCameraForward), uClusterDepth.x);
        int slice = clamp(int(log(depth / uClusterDepth.x) * uClusterDepth.y), 0, uClusterGrid.z - 1);
        ivec4 cluster = clusters[(slice * uClusterGrid.y + tile.y) * uClusterGrid.x + tile.x];
        first = cluster.x;
        plainCount = cluster.y;
        texturedCount = cluster.z;
    }
#endif
    if (!DEPTH_PASSED) plainCount = texturedCount = 0;
#if PLAIN_LIGHTS
    for (int k = 0; k < plainCount; ++k)
        color += lightContribution(lightSlot(first + k), false, n, v, nv, diffuseColor, f0, a);
#endif
#if TEXTURED_LIGHTS
    for (int k = 0; k < texturedCount; ++k)
        color += lightContribution(lightSlot(first + plainCount + k), true, n, v, nv, diffuseColor, f0, a);
#endif
#if IBL
    vec3 irradiance = textureLod(uIrradiance, equirect(n), 0.0).rgb;
    vec3 r = reflect(-v, n);
    vec3 prefiltered = textureLod(uSpecular, equirect(r), roughness * uSpecularLevels).rgb;
    vec2 ab = environmentBRDF(roughness, nv);
    color += (irradiance * diffuseColor + prefiltered * (f0 * ab.x + ab.y)) * uIblIntensity;
#endif
    vec3 emissive = uEmissive;
#if EMISSIVE_TEX
    emissive *= texture(uEmissiveTex, uv).rgb;
#endif
    vec3 lit = color + emissive;
    // Never a NaN or infinity into a float target: one would spread through every later pass.
    if (any(isnan(lit)) || any(isinf(lit))) lit = vec3(0.0);
    fragColor = vec4(lit, alpha);
#endif
#endif
}
)";

// ALPHA_TEST 0: depth only. 1: cut-outs (uOpacityThreshold > 0) keep their holes, and
// half-transparent casters (uDither 1) let light through in proportion to their opacity
// by an ordered dither that the shadow lookup's filtering averages.
const char* const kShadowFragmentShader = R"(
in vec2 vUV;
uniform vec4 uBaseColor;
uniform float uOpacity;
uniform float uOpacityThreshold;
uniform int uDither;
uniform mat3 uUVTransform;
layout(binding = 0) uniform sampler2D uBaseTex;
void main() {
#if ALPHA_TEST
    vec2 uv = (uUVTransform * vec3(vUV, 1.0)).xy;
    uv.y = 1.0 - uv.y;
    float alpha = uBaseColor.a * uOpacity * texture(uBaseTex, uv).a;
    if (alpha < uOpacityThreshold) discard;
    if (uDither != 0) {
        // A 2 × 2 ordered pattern: the lookup's 2 × 2 filter averages it back to an even shade.
        ivec2 p = ivec2(gl_FragCoord.xy) & 1;
        const float bayer[4] = float[4](0.125, 0.625, 0.875, 0.375);
        if (alpha <= bayer[p.y * 2 + p.x]) discard;
    }
#endif
}
)";

// Draws without vertex attributes: three vertices, their positions made from gl_VertexID. IDs 0, 1
// and 2 give p = (0, 0), (2, 0) and (0, 2), which land at (−1, −1), (3, −1) and (−1, 3) in clip
// space. That one triangle contains the whole screen square, and clipping drops the rest, so there
// is no diagonal seam where two triangles would meet. It passes no UV on; the tone-map text finds
// its texel from gl_FragCoord, which needs the scene texture and the target to line up pixel for
// pixel.
const char* const kFullscreenVertexShader = R"(
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Compiled with SAMPLES 1, or the sample count of a multisampled scene that it resolves.
const char* const kToneMapFragmentShader = R"(
#if SAMPLES > 1
layout(binding = 0) uniform sampler2DMS uScene;
#else
layout(binding = 0) uniform sampler2D uScene;
#endif
uniform float uExposureScale;
uniform int uFilmic;
uniform int uEncodeSrgb;
out vec4 fragColor;
// Exposure, curve and the 8-bit target's range, per sample: averaging before would let one
// bright sample swamp an edge, and the edge would lose its steps.
vec3 toneMapped(vec3 c) {
    vec3 x = c * uExposureScale;
    if (uFilmic != 0) x = clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    if (uEncodeSrgb != 0) x = clamp(x, 0.0, 1.0);
    return x;
}
void main() {
#if SAMPLES > 1
    vec4 c = vec4(0.0);
    for (int s = 0; s < SAMPLES; ++s) {
        vec4 texel = texelFetch(uScene, ivec2(gl_FragCoord.xy), s);
        c += vec4(toneMapped(texel.rgb), texel.a);
    }
    c /= float(SAMPLES);
    vec3 x = c.rgb;
#else
    vec4 c = texelFetch(uScene, ivec2(gl_FragCoord.xy), 0);
    vec3 x = toneMapped(c.rgb);
#endif
    if (uEncodeSrgb != 0) x = mix(x * 12.92, 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), x));
    fragColor = vec4(x, c.a);
}
)";

// Each output texel sums 32 × 8 directions over the hemisphere around its normal, weighted by cos
// θ for the incidence and sin θ for the shrinking rings near the pole. A uniform environment of 1
// stores about 1.006, the excess being the error of eight rings. Neighbouring samples lie 11.25°
// apart, so uSourceLod should pick a blurred level, or small bright spots fall between them. The
// second up vector serves normals near ±y, where the first cross product vanishes. Groups are 8 ×
// 8, so a 20-texel side takes three groups and the size check drops the surplus invocations.
const char* const kIrradianceKernel = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D uSource;
layout(rgba16f, binding = 0) writeonly uniform image2D uOut;
uniform float uSourceLod;
const float PI = 3.14159265;
vec3 directionOf(vec2 uv) {
    float phi = (uv.x - 0.5) * 2.0 * PI, theta = uv.y * PI;
    return vec3(sin(theta) * sin(phi), cos(theta), -sin(theta) * cos(phi));
}
vec2 equirect(vec3 d) {
    return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}
void main() {
    ivec2 size = imageSize(uOut);
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (at.x >= size.x || at.y >= size.y) return;
    vec3 n = directionOf((vec2(at) + 0.5) / vec2(size));
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(up, n));
    up = cross(n, right);
    const int steps = 32, rings = 8;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < steps; ++i) {
        float phi = 2.0 * PI * (float(i) + 0.5) / float(steps);
        for (int j = 0; j < rings; ++j) {
            float theta = 0.5 * PI * (float(j) + 0.5) / float(rings);
            vec3 t = vec3(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
            vec3 d = t.x * right + t.y * up + t.z * n;
            sum += textureLod(uSource, equirect(d), uSourceLod).rgb * cos(theta) * sin(theta);
        }
    }
    // E = (π/2)(2π)/N · Σ; stored as E/π so that diffuse = albedo × stored.
    imageStore(uOut, at, vec4(PI * sum / float(steps * rings), 1.0));
}
)";

// Samples GGX half vectors with the view taken along the normal, which reduces the pdf to D / 4.
// The level is half the log2 of a sample's solid angle over a texel's, plus one: a 1024 × 512
// source at roughness 1 gives a ratio of 8192, hence level 7.5. uSourceSize must therefore be the
// size of level 0. Roughness 0 is copied directly, since a = 0 would divide zero by zero. The
// scene text reads level roughness × uSpecularLevels, so each level needs uRoughness equal to its
// index divided by uSpecularLevels.
const char* const kPrefilterKernel = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D uSource;
layout(rgba16f, binding = 0) writeonly uniform image2D uOut;
uniform float uRoughness;
uniform vec2 uSourceSize;
const float PI = 3.14159265;
vec3 directionOf(vec2 uv) {
    float phi = (uv.x - 0.5) * 2.0 * PI, theta = uv.y * PI;
    return vec3(sin(theta) * sin(phi), cos(theta), -sin(theta) * cos(phi));
}
vec2 equirect(vec3 d) {
    return vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}
vec2 hammersley(uint i, uint n) {
    uint b = bitfieldReverse(i);
    return vec2(float(i) / float(n), float(b) * 2.3283064365386963e-10);
}
void main() {
    ivec2 size = imageSize(uOut);
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    if (at.x >= size.x || at.y >= size.y) return;
    vec3 n = directionOf((vec2(at) + 0.5) / vec2(size));
    if (uRoughness <= 0.0) {
        imageStore(uOut, at, vec4(textureLod(uSource, equirect(n), 0.0).rgb, 1.0));
        return;
    }
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(up, n));
    up = cross(n, right);
    float a = uRoughness * uRoughness;
    const uint count = 64u;
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    float texelAngle = 4.0 * PI / (uSourceSize.x * uSourceSize.y);
    for (uint i = 0u; i < count; ++i) {
        vec2 xi = hammersley(i, count);
        float phi = 2.0 * PI * xi.x;
        float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
        float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
        vec3 h = sinTheta * cos(phi) * right + sinTheta * sin(phi) * up + cosTheta * n;
        vec3 l = 2.0 * dot(n, h) * h - n;
        float nl = dot(n, l);
        if (nl <= 0.0) continue;
        float d = (cosTheta * cosTheta * (a * a - 1.0) + 1.0);
        float pdf = a * a / (PI * d * d) / 4.0;
        float lod = max(0.5 * log2((1.0 / (float(count) * pdf + 1e-6)) / texelAngle) + 1.0, 0.0);
        sum += textureLod(uSource, equirect(l), lod).rgb * nl;
        weight += nl;
    }
    imageStore(uOut, at, vec4(sum / max(weight, 1e-4), 1.0));
}
)";

} // namespace tarn::render::detail
