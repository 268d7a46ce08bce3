export const declareSteps = (f) => f;
export const fillSteps = () => {};
