// ProfiledScene.cs - put this on any object of a scene: it times two parts of its frame with
// index-pushed samples and logs a few custom values every frame.
using Kel;
using UnityEngine;

public sealed class ProfiledScene : MonoBehaviour
{
    // Registered once; each push and pop goes down by index.
    static readonly KelSample Simulate = KelSample.Get("ProfiledScene.Simulate");
    static readonly KelSample Think = KelSample.Get("ProfiledScene.Think");

    public int bodies = 200;
    float energy;

    void Awake()
    {
        // Without a KelSettings asset in Resources, start a capture with the defaults.
        KelDriver.Launch(null);
    }

    void Update()
    {
        using (Simulate.Scope())
        {
            energy = 0f;
            for (int i = 0; i < bodies; ++i) energy += Mathf.Sin(i * 0.1f + Time.frameCount);
        }
        using (Think.Scope())
        {
            KELEngine.LogFloat("scene.energy", energy);
            KELEngine.LogInt("scene.bodies", bodies);
        }
        if (Time.frameCount % 100 == 0) KELEngine.LogMarker("scene.hundred");
    }
}
